/*
 * Tests for the kit's controls and overlays, driven through a real shown window and the Qt event
 * loop. Toasts and drawers are checked for where they sit, when they go away, what result they
 * report, and how they hold keyboard shortcuts and focus. Other tests check sizes, truncation,
 * enabled state and layout of buttons, pills, search fields, scaffolds, tables and key-figure
 * cards. The helpers makeWindow, toastsOf and clickAt are shared: overlays are parented to the
 * window they return, and clicks are sent to the widget under the point. The last test only writes
 * two PNG screenshots for a person to inspect.
 */
#include "core/util/errors.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_drawer_frame.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kpi_card.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/money_text.h"
#include "ui/kit/mono_text.h"
#include "ui/kit/page_header.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/tabular_text.h"
#include "ui/kit/theme.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tallymed {
namespace {

using test::outputPath;

// A shown top-level window of a fixed size, the host of overlays in these tests.
std::unique_ptr<QWidget> makeWindow(int width, int height) {
    // The unique_ptr owns the window, so the window and every overlay parented to it are destroyed
    // when the test ends.
    auto window = std::make_unique<QWidget>();
    window->resize(width, height);
    window->show();
    // EXPECT rather than ASSERT, because gtest allows ASSERT_* only in functions that return void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

QList<AppToast*> toastsOf(const QWidget& window) {
    // Only direct children are counted, so this relies on the toast functions parenting each toast
    // straight to the window.
    return window.findChildren<AppToast*>(QString(), Qt::FindDirectChildrenOnly);
}

// Clicks like a real pointer: the press goes to the deepest widget under the point.
void clickAt(QWidget& window, QPoint pos) {
    // childAt returns the deepest visible child under the point, or nullptr when the point lands
    // on the window itself.
    QWidget* target = window.childAt(pos);
    if (target == nullptr) {
        target = &window;
    }
    // The point is given in window coordinates and is mapped into the target's own coordinates.
    // For example, (300, 400) on a child placed at (100, 0) arrives as (200, 400).
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&window, pos));
}

// The three toasts share one top-right spot, so "stacking" here means z-order, not a list running
// downwards.
TEST(KitToast, StacksTopRightAndEachRemovesItselfAfterThreeSeconds) {
    auto window = makeWindow(1000, 700);
    // The clock starts before the first toast, so elapsed time is never shorter than any toast's
    // real age.
    QElapsedTimer clock;
    clock.start();
    showSuccessSnack(window.get(), QStringLiteral("Product saved."));
    showAppToast(window.get(), QStringLiteral("Stock is low on 3 products."), StatusTone::warning);
    AppToast* newest = showErrorSnack(window.get(), QStringLiteral("Bad state: Product not found."));

    const QList<AppToast*> toasts = toastsOf(*window);
    ASSERT_EQ(toasts.size(), 3);
    for (const AppToast* toast : toasts) {
        EXPECT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->geometry().top(), AppToast::topInset);
        // geometry().right() is the last pixel inside the toast, so adding 1 gives its outer edge.
        // That edge must lie rightInset pixels in from the window's right side at 1000.
        EXPECT_EQ(toast->geometry().right() + 1, 1000 - AppToast::rightInset);
        EXPECT_LE(toast->width(), AppToast::maxWidth);
    }
    // Newest on top: last in the stacking order of the window's children.
    EXPECT_EQ(window->children().last(), newest);
    EXPECT_EQ(newest->tone(), StatusTone::danger);
    // The error snack drops the "Bad state: " prefix from its message.
    EXPECT_EQ(newest->text(), QStringLiteral("Product not found."));

    // This waits until 400 ms before the lifetime, counted from the clock. If lifetimeMs were 3000
    // and 120 ms had already passed, it would wait 2480 ms, and all three toasts must still be
    // there.
    QTest::qWait(AppToast::lifetimeMs - 400 - static_cast<int>(clock.elapsed()));
    EXPECT_EQ(toastsOf(*window).size(), 3) << "a toast left before its 3 seconds";

    // Polls in 50 ms steps and gives up 1.5 s after the lifetime. A toast that never removes
    // itself then fails the test instead of making it hang.
    while (!toastsOf(*window).isEmpty() && clock.elapsed() < AppToast::lifetimeMs + 1500) {
        QTest::qWait(50);
    }
    EXPECT_TRUE(toastsOf(*window).isEmpty());
}

TEST(KitToast, LongTextWrapsWithinMaxWidthAndFollowsWindowResize) {
    auto window = makeWindow(900, 600);
    AppToast* toast = showAppToast(window.get(),
                                   QStringLiteral("The backup file could not be read because the passphrase does not "
                                                  "match the one it was written with."),
                                   StatusTone::info);
    ASSERT_NE(toast, nullptr);
    // At full maxWidth the long text reaches the width cap and must wrap instead of growing wider.
    EXPECT_EQ(toast->width(), AppToast::maxWidth);
    EXPECT_GT(toast->height(), 50) << "long text should wrap onto several lines";
    window->resize(1200, 600);
    // Lets the toast react to the resize, after which its right edge must keep the inset from the
    // new right side at 1200.
    QCoreApplication::processEvents();
    EXPECT_EQ(toast->geometry().right() + 1, 1200 - AppToast::rightInset);
}

TEST(KitToast, ErrorSnackTextRemovesTheFirstBadStatePrefixOnly) {
    struct Case {
        QString input;
        QString expected;
    };
    // Only a leading "Bad state: " is removed, and only once. Text without the prefix and an empty
    // string pass through unchanged.
    const Case cases[] = {
        {QStringLiteral("Bad state: Product not found."), QStringLiteral("Product not found.")},
        {QStringLiteral("Bad state: Bad state: twice"), QStringLiteral("Bad state: twice")},
        {QStringLiteral("Disk is full"), QStringLiteral("Disk is full")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorSnackText(c.input), c.expected) << c.input.toStdString();
    }
    // A failure shows what the controller would keep as its errorMessage: a message written for
    // the person at the screen as it is, anything technical as the generic sentence.
    EXPECT_EQ(errorSnackText(StateError("Product not found.")), QStringLiteral("Product not found."));
    EXPECT_EQ(errorSnackText(DeviceError("The printer could not be started.")),
              QStringLiteral("The printer could not be started."));
    // A plain runtime_error and an SQLite exception both become the generic sentence, so their
    // technical text never reaches the toast.
    EXPECT_EQ(errorSnackText(std::runtime_error("Network unreachable")), QString::fromUtf8(genericFailureMessage));
    EXPECT_EQ(errorSnackText(SQLite::Exception("UNIQUE constraint failed: products.id")),
              QString::fromUtf8(genericFailureMessage));

    auto window = makeWindow(800, 600);
    // The overload taking an exception shows the same text as errorSnackText would give, with the
    // danger tone.
    AppToast* toast = showErrorSnack(window.get(), StateError("Add at least one item before completing a sale."));
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("Add at least one item before completing a sale."));
    EXPECT_EQ(toast->tone(), StatusTone::danger);
}

TEST(KitDrawer, ClickOnDimmedAreaClosesAndClickInsideDoesNot) {
    auto window = makeWindow(1200, 800);
    auto* frame = new AppDrawerFrame(QStringLiteral("New supplier"), QStringLiteral("Who you buy stock from."));
    frame->addField(new AppLabeledField(QStringLiteral("Name"), new QLineEdit));
    // A QPointer, so drawer.isNull() can later show that the drawer deleted itself.
    QPointer<AppDrawer> drawer = showAppDrawer(window.get(), frame, 520);
    ASSERT_NE(drawer, nullptr);
    QSignalSpy closed(drawer.data(), &AppDrawer::closed);
    // Waits for the slide-in animation, plus a margin, before the panel geometry is final.
    QTest::qWait(AppDrawer::animationMs + 80);

    // With width 520 in a 1200-wide window the panel starts at x = 680 and spans the full height
    // of 800.
    EXPECT_EQ(drawer->panelGeometry(), QRect(1200 - 520, 0, 520, 800));
    // AppDrawer::of finds the drawer that holds a given widget, here the frame placed inside it.
    EXPECT_EQ(AppDrawer::of(frame), drawer.data());

    // Both points have x of at least 680, so they fall inside the panel and must not close it.
    clickAt(*window, QPoint(1200 - 260, 400)); // the body of the drawer
    clickAt(*window, QPoint(1200 - 10, 790));  // the footer corner
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(drawer->isVisible());

    // x = 300 is left of the panel at 680, so this click lands on the dimmed part of the window.
    clickAt(*window, QPoint(300, 400)); // the dimmed window
    ASSERT_EQ(closed.count(), 1);
    // The first argument of closed() carries the result as a QVariant; an invalid one means no
    // result.
    EXPECT_FALSE(closed.at(0).at(0).value<QVariant>().isValid()) << "an outside click closes with no result";
    QTest::qWait(1);
    // Deferred deletions are not run by processEvents-style waiting, so they are delivered
    // explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(drawer.isNull()) << "the drawer deletes itself once closed";
}

TEST(KitDrawer, CloseButtonResultAndNarrowWindow) {
    auto window = makeWindow(500, 700);
    auto* frame = new AppDrawerFrame(QStringLiteral("Edit product"));
    // The requested 640 is wider than the 500-wide window, which is the case where the panel is
    // clamped to the window.
    AppDrawer* drawer = showAppDrawer(window.get(), frame, 640);
    QSignalSpy closed(drawer, &AppDrawer::closed);
    QTest::qWait(AppDrawer::animationMs + 80);
    // Narrower than the drawer's width: it takes the whole window.
    EXPECT_EQ(drawer->panelGeometry(), QRect(0, 0, 500, 700));
    EXPECT_EQ(frame->closeButton()->toolTip(), QStringLiteral("Close"));
    // Closing with the close button, like an outside click, reports no result.
    QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed.at(0).at(0).value<QVariant>().isValid());

    AppDrawer* second = showAppDrawer(window.get(), new AppDrawerFrame(QStringLiteral("Receipt")), 420);
    QSignalSpy secondClosed(second, &AppDrawer::closed);
    // The second close must be ignored: one emission only, carrying the first result "saved".
    second->close(QStringLiteral("saved"));
    second->close(QStringLiteral("again"));
    ASSERT_EQ(secondClosed.count(), 1) << "closed() is emitted exactly once";
    EXPECT_EQ(secondClosed.at(0).at(0).value<QVariant>().toString(), QStringLiteral("saved"));
}

TEST(KitDrawer, WindowShortcutsAndFocusStayOutWhileOpen) {
    auto window = makeWindow(1000, 700);
    // A field in the window behind the drawer, used later to try to pull focus out of it.
    auto* behindField = new QLineEdit(window.get());
    behindField->setGeometry(20, 20, 200, 36);
    behindField->show();
    int payments = 0;
    // A window-wide F10 shortcut. It stands for the application shortcuts that the drawer must
    // block while open.
    auto* takePayment = new QShortcut(QKeySequence(Qt::Key_F10), window.get());
    QObject::connect(takePayment, &QShortcut::activated, [&payments] { ++payments; });
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Baseline press without a drawer, which proves the shortcut itself works.
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_EQ(payments, 1) << "the shortcut works without a drawer";

    auto* frame = new AppDrawerFrame(QStringLiteral("New supplier"));
    auto* nameField = new QLineEdit;
    frame->addField(nameField);
    int saves = 0;
    // Parented to the frame, so it lives inside the drawer and must keep working while the drawer
    // blocks the window's shortcuts.
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), frame);
    QObject::connect(save, &QShortcut::activated, [&saves] { ++saves; });
    AppDrawer* drawer = showAppDrawer(window.get(), frame, 520);
    nameField->setFocus();
    // F10 sent from inside the drawer must not reach the window's shortcut, so payments stays at
    // 1.
    QTest::keyClick(nameField, Qt::Key_F10);
    EXPECT_EQ(payments, 1) << "a shortcut of the window behind fired through the drawer";
    QTest::keyClick(nameField, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1) << "the drawer's own shortcut still works";

    behindField->setFocus();
    QTest::qWait(1);
    // After the short wait the focus must be back inside the drawer, or on the frame itself, not
    // on the field behind it.
    EXPECT_TRUE(drawer->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == frame);

    drawer->close();
    // Once the drawer has closed the window shortcut works again, and payments goes from 1 to 2.
    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_EQ(payments, 2);
}

TEST(KitDrawer, ClosingGivesTheFocusBackToWhatOpenedIt) {
    auto window = makeWindow(1000, 700);
    auto* opener = new QPushButton(QStringLiteral("Receive Stock"), window.get());
    opener->setGeometry(20, 20, 160, 36);
    // Next in the window's focus chain: where the focus would fall without the drawer's care.
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), window.get());
    signOut->setGeometry(200, 20, 120, 36);
    opener->show();
    signOut->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    opener->setFocus();
    ASSERT_TRUE(opener->hasFocus());

    // Runs both close paths, one with no result and one with a result, because focus must come
    // back either way.
    for (const bool byResult : {false, true}) {
        auto* frame = new AppDrawerFrame(QStringLiteral("New supplier"));
        auto* nameField = new QLineEdit;
        frame->addField(nameField);
        AppDrawer* drawer = showAppDrawer(window.get(), frame, 520);
        nameField->setFocus();
        ASSERT_TRUE(nameField->hasFocus());
        drawer->close(byResult ? QVariant(true) : QVariant());
        // Lets any queued focus change run before the check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(opener->hasFocus()) << "focus on "
                                        << (QApplication::focusWidget() != nullptr
                                                ? QApplication::focusWidget()->objectName().toStdString()
                                                : std::string("nothing"));
        EXPECT_FALSE(signOut->hasFocus());
    }
}

TEST(KitStatusPill, CutsLongTextWithEllipsisAt240OnOneLine) {
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    const QString longText = QStringLiteral("Expires in 12 days - batch LOT-2025-0042 of Amoxicillin 500 mg capsules");
    auto* longPill = new StatusPill(longText, StatusTone::warning);
    auto* shortPill = new StatusPill(QStringLiteral("Active"), StatusTone::success);
    row->addWidget(longPill);
    row->addWidget(shortPill);
    // The stretch and the 1000-wide host leave spare room, so any width cap on the long pill comes
    // from the pill itself and not from the layout.
    row->addStretch(1);
    host.resize(1000, 80);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    EXPECT_EQ(longPill->width(), StatusPill::maxWidth);
    // U+2026 is the single-character ellipsis that marks the cut.
    EXPECT_TRUE(longPill->displayedText().endsWith(QChar(0x2026))) << longPill->displayedText().toStdString();
    EXPECT_NE(longPill->displayedText(), longText);
    // A cut pill carries its full text as a tooltip; the uncut short pill below has none.
    EXPECT_EQ(longPill->toolTip(), longText);
    // Equal heights show that the long text was cut on one line instead of wrapping.
    EXPECT_EQ(longPill->height(), shortPill->height()) << "the long pill stays on one line";

    EXPECT_LT(shortPill->width(), StatusPill::maxWidth);
    EXPECT_EQ(shortPill->displayedText(), QStringLiteral("Active"));
    EXPECT_TRUE(shortPill->toolTip().isEmpty());
}

TEST(KitSearchField, ClearButtonShowsWithTextAndClearsOnce) {
    QStringList changes;
    // The callback records every text it receives, so the test can count how often the change
    // action runs and with what.
    AppSearchField field(QStringLiteral("Search products"), [&changes](const QString& t) { changes << t; }, true);
    field.resize(400, 44);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    EXPECT_EQ(field.height(), 44);
    QToolButton* clear = field.findChild<QToolButton*>(QStringLiteral("clearSearchButton"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear search"));
    EXPECT_EQ(clear->accessibleName(), QStringLiteral("Clear search"));
    EXPECT_FALSE(clear->isVisible()) << "no clear button while the field is empty";

    QTest::keyClicks(&field, QStringLiteral("amo"));
    // Each typed character runs the change action once with the text so far.
    EXPECT_EQ(changes, (QStringList{QStringLiteral("a"), QStringLiteral("am"), QStringLiteral("amo")}));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_TRUE(clear->isEnabled());

    changes.clear();
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(field.text().isEmpty());
    // Clearing runs the change action exactly once, with the empty text, and not once per removed
    // character.
    EXPECT_EQ(changes, QStringList{QString()}) << "the change action runs once with the empty text";
    EXPECT_FALSE(clear->isVisible());

    field.setText(QStringLiteral("para"));
    field.setEnabled(false);
    // Visibility follows the text only; whether the button is enabled is a separate rule.
    EXPECT_TRUE(clear->isVisible());
    EXPECT_FALSE(clear->isEnabled()) << "disabled field, disabled clear button";
    field.setEnabled(true);
    field.setChangeAction({});
    // Setting an empty change action disables the clear button even though the field is enabled
    // and has text.
    EXPECT_FALSE(clear->isEnabled()) << "no change action, disabled clear button";

    QSignalSpy submitted(&field, &AppSearchField::searchSubmitted);
    QTest::keyClick(&field, Qt::Key_Return);
    // Return still emits searchSubmitted with the current text, even without a change action.
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted.at(0).at(0).toString(), QStringLiteral("para"));
}

TEST(KitButton, SizesAndAbsentActionMeansDisabled) {
    struct Case {
        AppButtonSize size;
        int height;
    };
    // Each size maps to a fixed height: 32, 40 and 56. sm uses 16-pixel icons and the other sizes
    // use 20.
    for (const Case c : {Case{AppButtonSize::sm, 32}, Case{AppButtonSize::md, 40}, Case{AppButtonSize::lg, 56}}) {
        AppButton button(QStringLiteral("Save"), [] {}, AppButtonVariant::primary, c.size, QStringLiteral("save"));
        button.show();
        EXPECT_EQ(button.height(), c.height);
        EXPECT_GE(button.width(), 40);
        EXPECT_EQ(button.iconSize().width(), c.size == AppButtonSize::sm ? 16 : 20);
    }

    int runs = 0;
    // An empty action is given, so the button starts disabled.
    AppButton button(QStringLiteral("Take payment"), {}, AppButtonVariant::primary);
    button.show();
    EXPECT_FALSE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 0);
    button.setEnabled(true); // enabling by hand does not invent an action
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 0);

    // Setting an action enables the button again, and setting it back to empty disables it again.
    button.setAction([&runs] { ++runs; });
    EXPECT_TRUE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    button.setAction({});
    EXPECT_FALSE(button.isEnabled());
}

TEST(KitLayout, ScaffoldCentresContentAtMostMaxWidth) {
    SectionScaffold scaffold(QStringLiteral("Products"), QStringLiteral("Your catalog."));
    auto* block = new SurfacePanel;
    block->addWidget(new QLabel(QStringLiteral("Block")));
    scaffold.addBlock(block);
    // 2000 is wider than the content cap, so the column width must stop at maxContentWidth.
    scaffold.resize(2000, 800);
    scaffold.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scaffold));
    QWidget* column = scaffold.findChild<QWidget*>(QStringLiteral("sectionContentWidget"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->width(), AppTheme::maxContentWidth);
    const QPoint left = column->mapTo(&scaffold, QPoint(0, 0));
    const int viewport = scaffold.scrollArea()->viewport()->width();
    // Centred means the left offset is half the spare width. If the viewport were 1980 and the
    // column 1200, the offset would be 390. The tolerance of 1 covers an odd remainder.
    EXPECT_NEAR(left.x(), (viewport - column->width()) / 2, 1);
    EXPECT_EQ(block->width(), column->width()) << "blocks stretch to the full content width";

    scaffold.resize(900, 800);
    QCoreApplication::processEvents();
    // In a narrower window the column shrinks with the window instead of keeping the cap.
    EXPECT_LT(column->width(), 900);
}

TEST(KitLayout, TableKeepsMinimumWidthAndScrollsWhenNarrow) {
    QStandardItemModel model(3, 4);
    model.setHorizontalHeaderLabels(
        {QStringLiteral("Product"), QStringLiteral("SKU"), QStringLiteral("On hand"), QStringLiteral("Price")});
    // 800 is the table's minimum width, which the 500-wide panel cannot fit.
    TablePanel panel(&model, 800);
    panel.resize(500, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTableView* table = panel.tableView();
    // The header keeps its full 800 although the panel is 500 wide, so the extra width scrolls.
    EXPECT_EQ(table->horizontalHeader()->length(), 800);
    EXPECT_GT(table->horizontalScrollBar()->maximum(), 0) << "narrower than the table: scrolls";
    // Rows are 56 pixels tall, the value the gallery's table height below builds on.
    EXPECT_EQ(table->verticalHeader()->sectionSize(0), 56);

    panel.resize(1200, 300);
    QCoreApplication::processEvents();
    // Once the panel is wider than the minimum, the columns stretch to the viewport and the
    // horizontal scroll range drops to 0.
    EXPECT_EQ(table->horizontalHeader()->length(), table->viewport()->width()) << "wider: columns fill the panel";
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
}

TEST(KitText, IconsTabularFiguresAndFittedKeyFigures) {
    // This depends on the icon font being available on the machine running the tests.
    EXPECT_TRUE(hasMaterialIcon(QStringLiteral("point_of_sale"))) << "is the Material Icons font installed?";
    EXPECT_TRUE(hasMaterialIcon(QStringLiteral("qr_code_scanner")));
    EXPECT_FALSE(hasMaterialIcon(QStringLiteral("no_such_icon_name")));

    // Amounts of the same length take the same width, so they line up in a column.
    const QFont body = AppTheme::font(TextStyle::body);
    // Tabular figures give every digit the same advance, so two strings of the same length measure
    // exactly the same width.
    EXPECT_DOUBLE_EQ(tabularTextWidth(body, QStringLiteral("GHS 111.11")),
                     tabularTextWidth(body, QStringLiteral("GHS 808.48")));
    MoneyText money(1234.5, true);
    // The amount is shown as "GHS " followed by two decimals, so 1234.5 becomes "GHS 1234.50".
    EXPECT_EQ(money.text(), QStringLiteral("GHS 1234.50"));

    KpiCard card(QStringLiteral("Sales today"), QStringLiteral("GHS 1234567.89"), QStringLiteral("12 receipts"),
                 QStringLiteral("payments"), StatusTone::info);
    card.resize(600, 200);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // At 600 wide the key figure keeps its full 32-pixel size; at 170 it must drop below that to
    // fit.
    EXPECT_EQ(card.valuePixelSize(), 32);
    card.resize(170, 200);
    QCoreApplication::processEvents();
    EXPECT_LT(card.valuePixelSize(), 32) << "the key figure shrinks to fit a narrow card";
}

// The controls together, saved as PNGs for a person to look at.
TEST(KitGallery, WritesScreenshots) {
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(12);
    buttonRow->addWidget(new AppButton(QStringLiteral("Take payment"), [] {}, AppButtonVariant::primary,
                                       AppButtonSize::lg, QStringLiteral("point_of_sale")));
    buttonRow->addWidget(new AppButton(QStringLiteral("Add product"), [] {}, AppButtonVariant::primary,
                                       AppButtonSize::md, QStringLiteral("add")));
    buttonRow->addWidget(new AppButton(QStringLiteral("Export CSV"), [] {}, AppButtonVariant::secondary,
                                       AppButtonSize::md, QStringLiteral("download")));
    buttonRow->addWidget(new AppButton(QStringLiteral("Cancel"), [] {}, AppButtonVariant::ghost));
    buttonRow->addWidget(new AppButton(QStringLiteral("Delete"), [] {}, AppButtonVariant::danger,
                                       AppButtonSize::sm, QStringLiteral("delete")));
    // An empty action makes these two buttons show in their disabled look, as the button test
    // above checks.
    buttonRow->addWidget(new AppButton(QStringLiteral("Saving..."), {}, AppButtonVariant::primary));
    buttonRow->addWidget(new AppButton(QStringLiteral("Disabled"), {}, AppButtonVariant::secondary));
    buttonRow->addStretch(1);

    auto* pills = new QWidget;
    auto* pillRow = new QHBoxLayout(pills);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(8);
    pillRow->addWidget(new StatusPill(QStringLiteral("Depleted"), StatusTone::neutral));
    pillRow->addWidget(new StatusPill(QStringLiteral("Active"), StatusTone::success));
    pillRow->addWidget(new StatusPill(QStringLiteral("Low stock"), StatusTone::warning));
    pillRow->addWidget(new StatusPill(QStringLiteral("Expired"), StatusTone::danger));
    pillRow->addWidget(new StatusPill(QStringLiteral("61-90 days"), StatusTone::info));
    // A long pill, so the picture also shows the ellipsis cut.
    pillRow->addWidget(new StatusPill(
        QStringLiteral("Expires soon - batch LOT-2025-0042 of Amoxicillin 500 mg capsules"), StatusTone::warning));
    pillRow->addStretch(1);

    auto* kpis = new QWidget;
    auto* kpiRow = new QHBoxLayout(kpis);
    kpiRow->setContentsMargins(0, 0, 0, 0);
    kpiRow->setSpacing(16);
    kpiRow->addWidget(new KpiCard(QStringLiteral("Sales today"), QStringLiteral("GHS 4820.50"),
                                  QStringLiteral("38 receipts"), QStringLiteral("payments"), StatusTone::info));
    kpiRow->addWidget(new KpiCard(QStringLiteral("Products"), QStringLiteral("1284"),
                                  QStringLiteral("in the catalog"), QStringLiteral("inventory_2"),
                                  StatusTone::success));
    auto* expiry = new QWidget;
    auto* expiryRow = new QHBoxLayout(expiry);
    expiryRow->setContentsMargins(0, 0, 0, 0);
    expiryRow->setSpacing(6);
    expiryRow->addWidget(new StatusPill(QStringLiteral("30 d: 4"), StatusTone::danger));
    expiryRow->addWidget(new StatusPill(QStringLiteral("60 d: 7"), StatusTone::warning));
    expiryRow->addStretch(1);
    // The extra last argument places the expiry pill row inside the card.
    kpiRow->addWidget(new KpiCard(QStringLiteral("Expiring soon"), QStringLiteral("11"),
                                  QStringLiteral("batches within 60 days"), QStringLiteral("event"),
                                  StatusTone::warning, expiry));
    kpiRow->addWidget(new KpiCard(QStringLiteral("Stock alerts"), QStringLiteral("0"),
                                  QStringLiteral("all above reorder level"), QStringLiteral("check_circle"),
                                  StatusTone::success));

    auto* form = new SurfacePanel(24);
    auto* formTitle = new QLabel(QStringLiteral("Product details"));
    AppTheme::styleText(formTitle, TextStyle::sectionTitle);
    form->addWidget(formTitle);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(16);
    auto* nameEdit = new QLineEdit(QStringLiteral("Paracetamol 500 mg tablets"));
    fields->addWidget(new AppLabeledField(QStringLiteral("Name"), nameEdit, QStringLiteral("As printed on the pack.")));
    auto* skuEdit = new QLineEdit;
    skuEdit->setPlaceholderText(QStringLiteral("e.g. PAR-500"));
    fields->addWidget(new AppLabeledField(QStringLiteral("SKU"), skuEdit, QString(), 220));
    auto* category = new QComboBox;
    category->addItems({QStringLiteral("Analgesics"), QStringLiteral("Antibiotics")});
    fields->addWidget(new AppLabeledField(QStringLiteral("Category"), category, QString(), 220));
    form->contentLayout()->addLayout(fields);
    auto* moreFields = new QHBoxLayout;
    moreFields->setSpacing(16);
    auto* quantity = new QSpinBox;
    quantity->setRange(0, 999);
    quantity->setValue(24);
    moreFields->addWidget(new AppLabeledField(QStringLiteral("Quantity"), quantity, QString(), 160));
    auto* expiryDate = new QDateEdit(QDate(2026, 5, 31));
    expiryDate->setCalendarPopup(true);
    moreFields->addWidget(new AppLabeledField(QStringLiteral("Expiry date"), expiryDate, QString(), 200));
    auto* disabledCombo = new QComboBox;
    disabledCombo->addItem(QStringLiteral("Cash"));
    disabledCombo->setEnabled(false);
    moreFields->addWidget(new AppLabeledField(QStringLiteral("Method"), disabledCombo, QString(), 200));
    moreFields->addStretch(1);
    form->contentLayout()->addLayout(moreFields);
    auto* search = new AppSearchField(QStringLiteral("Scan or search products"), [](const QString&) {}, true);
    search->setText(QStringLiteral("amoxi"));
    form->addWidget(search);
    auto* amounts = new QHBoxLayout;
    amounts->addWidget(new MonoText(QStringLiteral("HLP-T1-20250305-0007")));
    amounts->addStretch(1);
    auto* totalLabel = new QLabel(QStringLiteral("Total due"));
    AppTheme::styleText(totalLabel, TextStyle::body, AppTheme::muted);
    amounts->addWidget(totalLabel);
    amounts->addWidget(new MoneyText(1234.5, true));
    form->contentLayout()->addLayout(amounts);

    auto* model = new QStandardItemModel(0, 4);
    model->setHorizontalHeaderLabels(
        {QStringLiteral("Product"), QStringLiteral("SKU"), QStringLiteral("On hand"), QStringLiteral("Price")});
    const QList<QStringList> rows = {
        {QStringLiteral("Paracetamol 500 mg"), QStringLiteral("PAR-500"), QStringLiteral("240"),
         QStringLiteral("GHS 12.50")},
        {QStringLiteral("Amoxicillin 250 mg"), QStringLiteral("AMX-250"), QStringLiteral("18"),
         QStringLiteral("GHS 35.00")},
        {QStringLiteral("Vitamin C 1000 mg"), QStringLiteral("VTC-1000"), QStringLiteral("96"),
         QStringLiteral("GHS 48.00")},
    };
    for (const QStringList& r : rows) {
        QList<QStandardItem*> items;
        for (const QString& cell : r) {
            items << new QStandardItem(cell);
        }
        model->appendRow(items);
    }
    auto* table = new TablePanel(model, 720);
    // Ties the model's lifetime to the panel, so the model is freed with the table.
    model->setParent(table); // the panel shows a model it does not own
    table->setColumnWeights({3, 2, 1, 1});
    // 44 + 3 × 56 + 2 = 214 pixels, where 3 × 56 is the three rows at the row height checked
    // above.
    table->setFixedHeight(44 + 3 * 56 + 2);

    auto* empty = new EmptyState(QStringLiteral("inventory_2"), QStringLiteral("No suppliers yet"),
                                 QStringLiteral("Add the wholesalers you buy stock from."),
                                 new AppButton(QStringLiteral("Add supplier"), [] {}, AppButtonVariant::secondary,
                                               AppButtonSize::md, QStringLiteral("add")));

    auto* trailing = new AppButton(QStringLiteral("New sale"), [] {}, AppButtonVariant::primary, AppButtonSize::md,
                                   QStringLiteral("add_shopping_cart"));
    SectionScaffold scaffold(QStringLiteral("Dashboard"), QStringLiteral("Harbor Lane Pharmacy - today at a glance."),
                             trailing);
    scaffold.addBlock(buttons);
    scaffold.addBlock(pills);
    scaffold.addBlock(kpis);
    scaffold.addBlock(form);
    scaffold.addBlock(table);
    scaffold.addBlock(empty);
    scaffold.resize(1280, 1320);
    scaffold.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scaffold));
    // Shows the focus border in the picture.
    scaffold.activateWindow();
    // The focus is set only if the window actually became active. Otherwise the picture is taken
    // without the focus border and the test still goes on.
    if (QTest::qWaitForWindowActive(&scaffold)) {
        skuEdit->setFocus();
    }
    // Gives the window time to repaint before it is grabbed.
    QTest::qWait(50);
    // outputPath from the test fixtures decides where the PNG files are written.
    const QString galleryPath = outputPath(QStringLiteral("kit_gallery.png"));
    ASSERT_TRUE(scaffold.grab().save(galleryPath));

    // A drawer and toasts over a window.
    auto window = makeWindow(1280, 720);
    auto* windowLayout = new QVBoxLayout(window.get());
    windowLayout->setContentsMargins(0, 0, 0, 0);
    auto* behind = new SectionScaffold(QStringLiteral("Suppliers"), QStringLiteral("Who you buy stock from."));
    behind->addBlock(new EmptyState(QStringLiteral("local_shipping"), QStringLiteral("No suppliers yet"),
                                    QStringLiteral("Add the wholesalers you buy stock from."), nullptr, true));
    windowLayout->addWidget(behind);
    auto* frame = new AppDrawerFrame(QStringLiteral("New supplier"),
                                     QStringLiteral("Suppliers appear when you receive stock."));
    frame->addField(new AppLabeledField(QStringLiteral("Name"), new QLineEdit(QStringLiteral("Kama Wholesale"))));
    frame->addField(new AppLabeledField(QStringLiteral("Phone"), new QLineEdit, QStringLiteral("Optional.")));
    auto* emailEdit = new QLineEdit;
    emailEdit->setProperty("error", true);
    frame->addField(new AppLabeledField(QStringLiteral("Email"), emailEdit, QStringLiteral("Enter a valid email.")));
    frame->addFooterWidget(new AppButton(QStringLiteral("Cancel"), [] {}, AppButtonVariant::ghost));
    frame->addFooterWidget(new AppButton(QStringLiteral("Save supplier"), [] {}, AppButtonVariant::primary));
    // The drawer and a toast are both parented to the same window, so one grab captures them over
    // the scaffold behind.
    showAppDrawer(window.get(), frame, 520);
    showSuccessSnack(window.get(), QStringLiteral("Supplier saved."));
    // Waits for the slide-in to finish, so the grab shows the drawer fully open.
    QTest::qWait(AppDrawer::animationMs + 80);
    const QString drawerPath = outputPath(QStringLiteral("kit_drawer.png"));
    ASSERT_TRUE(window->grab().save(drawerPath));
    EXPECT_TRUE(QFile::exists(galleryPath));
    EXPECT_TRUE(QFile::exists(drawerPath));
}

} // namespace
} // namespace tallymed

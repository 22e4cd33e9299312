// The import drawer through the real controller and store, with a fake file chooser.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "fixtures/xlsx_builder.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/table_panel.h"
#include "ui/products/open_file_dialog.h"
#include "ui/products/product_import_drawer.h"
#include "ui/products/product_import_drawer_p.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace tallymed {
namespace {

using test::SetUpStore;
using test::toastTexts;

// Every expected text goes through this UTF-8 conversion, so literals compare against widget texts
// as QString.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Hands out prepared answers in turn: a file, a cancel (none) or a read failure.
class FakeOpenFileDialog : public OpenFileDialog {
public:
    // One prepared outcome. No file and no failure is a cancel; fails set to true throws before
    // the file is looked at.
    struct Answer {
        std::optional<OpenedFile> file;
        bool fails = false;
    };
    // open takes answers from the front, one per call, so a test must queue one answer for each
    // click on the choose button.
    std::deque<Answer> answers;
    // Counts every open call, including cancels and failures; the second test expects 5 after its
    // five choices.
    int calls = 0;

    // The bytes are copied with an explicit size, so zero bytes inside the workbook's binary data
    // are kept.
    void willOpen(const std::string& name, const std::string& bytes) {
        answers.push_back(
            {OpenedFile{QString::fromStdString(name), QByteArray(bytes.data(), qsizetype(bytes.size()))}});
    }
    // A default Answer has no file and does not fail, so open returns std::nullopt, which is what
    // a cancelled dialog gives.
    void willCancel() { answers.push_back({}); }

    // The parent, title and size limit are ignored. Each call checks that the drawer asks for the
    // xlsx extension.
    std::optional<OpenedFile> open(QWidget*, const QString&, const QString& extension, qint64,
                                   const QString& unreadableMessage) override {
        ++calls;
        EXPECT_EQ(extension, q("xlsx"));
        Answer a = answers.front();
        answers.pop_front();
        if (a.fails) {
            // The thrown text is the message the drawer passed in, so its error box shows its own
            // wording for a read failure.
            throw StateError(unreadableMessage.toStdString());
        }
        return a.file;
    }
};

// A workbook of `ready` good rows and `broken` rows without a name.
std::string catalogWorkbook(int ready, int broken) {
    // The header row comes first, so data rows start at sheet row 2.
    std::vector<std::vector<std::string>> rows{{"Product Name", "SKU", "Barcode", "Price", "Status"}};
    // Only the first ready row gets a barcode, so the others show "-". Only the second is
    // "inactive". The price "GHS 1,250.5" carries a currency prefix and a thousands separator and
    // is expected back as "GHS 1250.50".
    for (int i = 0; i < ready; ++i) {
        rows.push_back({"Product " + std::to_string(i + 1), "SKU-" + std::to_string(i + 1), i == 0 ? "600123" : "",
                        "GHS 1,250.5", i == 1 ? "inactive" : "yes"});
    }
    // Every broken row has an empty name. The first also has price -5, so it reports two issues.
    // With 3 ready rows in sheet rows 2 to 4, twelve broken rows fill sheet rows 5 to 16.
    for (int i = 0; i < broken; ++i) {
        rows.push_back({"", "X" + std::to_string(i), "", i == 0 ? "-5" : "3", ""});
    }
    return test::makeWorkbook(test::textRows(rows));
}

// Each test starts from a fresh store and app state, a shown window, a signed-in admin and an open
// import drawer wired to the fake dialog.
class ProductImportDrawerTest : public ::testing::Test {
protected:
    // The order matters: the state is initialized first, the window is exposed before the drawer
    // is attached to it, and the admin signs in before the drawer opens.
    void SetUp() override {
        state.initialize();
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        store.tick();
        test::signIn(state, "admin", SetUpStore::adminPassword);
        // Passing the fake makes every choose click call FakeOpenFileDialog::open instead of
        // showing a system dialog.
        AppDrawer* drawer = showProductImportDrawer(state, window.get(), &dialog);
        ASSERT_NE(drawer, nullptr);
        // qobject_cast yields null if the drawer holds some other content, and the assertion stops
        // the test there.
        importDrawer = qobject_cast<ProductImportDrawer*>(drawer->content());
        ASSERT_NE(importDrawer, nullptr);
        // Waiting past the drawer's animation keeps later clicks from landing while it is still
        // sliding in.
        QTest::qWait(AppDrawer::animationMs + 30);
    }

    // Finds by object name among the drawer's descendants and returns null when none exists. Tests
    // use that null to show that a section is absent.
    template <class W> W* find(const char* name) const { return importDrawer->findChild<W*>(q(name)); }
    // A missing pill gives an empty string, so the comparison fails instead of crashing.
    QString pillText(const char* name) const {
        auto* pill = find<StatusPill>(name);
        return pill ? pill->text() : QString();
    }
    // The click reaches the fake dialog synchronously. processEvents lets queued UI updates land
    // before the assertions.
    void choose() {
        QTest::mouseClick(importDrawer->filePicker()->chooseButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // Reads one column's display texts in model row order. The named table must exist, because the
    // lookup result is dereferenced unchecked.
    QStringList column(const char* table, int column) const {
        QStringList out;
        auto* model = find<TablePanel>(table)->tableView()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            out << model->index(r, column).data().toString();
        }
        return out;
    }

    // Members are initialized in declaration order, so the store must come before the state that
    // takes its db and clock.
    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::unique_ptr<QWidget> window;
    FakeOpenFileDialog dialog;
    // QPointer turns null if the drawer content is deleted, for example once an import closes the
    // drawer.
    QPointer<ProductImportDrawer> importDrawer;
};

TEST_F(ProductImportDrawerTest, PreviewsAWorkbookAndImportsItsReadyRowsInOneStep) {
    EXPECT_EQ(importDrawer->filePicker()->fileNameLabel()->text(), q("No workbook selected"));
    EXPECT_EQ(importDrawer->filePicker()->sheetLabel()->text(), q("Supported file type: .xlsx"));
    EXPECT_EQ(importDrawer->filePicker()->chooseButton()->text(), q("Choose File"));
    EXPECT_EQ(importDrawer->importButton()->text(), q("Import 0 Products"));
    EXPECT_FALSE(importDrawer->importButton()->isEnabled());

    dialog.willOpen("catalog.xlsx", catalogWorkbook(3, 12));
    choose();
    EXPECT_EQ(importDrawer->filePicker()->fileNameLabel()->text(), q("catalog.xlsx"));
    EXPECT_EQ(importDrawer->filePicker()->sheetLabel()->text(), q("Sheet: Sheet1"));
    EXPECT_EQ(importDrawer->filePicker()->chooseButton()->text(), q("Change File"));
    // The skipped pill turns warning-toned when the count is non-zero (12 here) and neutral at 0,
    // as the next test shows. The total is 3 + 12 = 15.
    EXPECT_EQ(pillText("readyPill"), q("3 ready"));
    EXPECT_EQ(pillText("skippedPill"), q("12 skipped"));
    EXPECT_EQ(find<StatusPill>("skippedPill")->tone(), StatusTone::warning);
    EXPECT_EQ(pillText("totalPill"), q("15 total"));
    EXPECT_EQ(find<StatusPill>("totalPill")->tone(), StatusTone::info);

    // The issues table lists sheet rows, capped at 8. Rows 5 to 12 are shown, and the remaining 4
    // of the 12 are counted in moreIssuesLabel.
    EXPECT_EQ(column("issuesTable", 0),
              (QStringList{q("5"), q("6"), q("7"), q("8"), q("9"), q("10"), q("11"), q("12")}));
    // Empty values display as "-" in both tables.
    EXPECT_EQ(column("issuesTable", 1).first(), q("-"));
    // The two problems of sheet row 5, the empty name and the price of -5, are joined with "; "
    // into one cell.
    EXPECT_EQ(column("issuesTable", 2).first(), q("Product name is required; Default selling price must be 0 or more"));
    EXPECT_EQ(find<QLabel>("moreIssuesLabel")->text(), q("4 more rows need fixes."));
    EXPECT_EQ(column("readyTable", 0), (QStringList{q("Product 1"), q("Product 2"), q("Product 3")}));
    EXPECT_EQ(column("readyTable", 2), (QStringList{q("600123"), q("-"), q("-")}));
    EXPECT_EQ(column("readyTable", 3).first(), q("GHS 1250.50"));
    QStringList statuses;
    // The status column is drawn as StatusPill widgets rather than model text, so it is read from
    // the pills.
    for (auto* pill : find<TablePanel>("readyTable")->findChildren<StatusPill*>(q("statusPill"))) {
        statuses << pill->text();
    }
    EXPECT_EQ(statuses, (QStringList{q("Active"), q("Inactive"), q("Active")}));
    // The label exists only when ready rows overflow the table. Here all 3 fit; with 12 ready rows
    // the next test sees "2 more".
    EXPECT_EQ(find<QLabel>("moreReadyLabel"), nullptr);
    EXPECT_EQ(importDrawer->importButton()->text(), q("Import 3 Products"));
    ASSERT_TRUE(importDrawer->importButton()->isEnabled());

    // The layout settles before the window is grabbed into the test output directory.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(test::outputPath(q("product_import_drawer.png"))));

    const std::size_t before = state.products().size();
    QTest::mouseClick(importDrawer->importButton(), Qt::LeftButton);
    // Only the 3 ready rows are imported, in one click.
    EXPECT_EQ(state.products().size(), before + 3);
    EXPECT_EQ(toastTexts(*window), QStringList{q("Imported 3 products.")});
    // After a successful import the drawer is either already gone or still running its closing
    // animation.
    EXPECT_TRUE(importDrawer.isNull() || AppDrawer::of(importDrawer)->isClosing());
}

TEST_F(ProductImportDrawerTest, AFailedOrCancelledChoiceKeepsTheLastGoodPreview) {
    dialog.willOpen("good.xlsx", catalogWorkbook(12, 0));
    choose();
    // With 12 ready rows the table shows 10 and the label counts the other 2. With no broken rows,
    // the whole issues section is absent.
    EXPECT_EQ(find<QLabel>("moreReadyLabel")->text(), q("2 more products are ready."));
    EXPECT_EQ(find<QWidget>("rowsWithIssues"), nullptr);
    EXPECT_EQ(pillText("skippedPill"), q("0 skipped"));
    EXPECT_EQ(find<StatusPill>("skippedPill")->tone(), StatusTone::neutral);

    // A text file named .xlsx: the parser's message, the old preview stays importable.
    dialog.willOpen("prices.xlsx", "Name,Price\nParacetamol,12\n");
    choose();
    // The parse failure uses the same message as a read failure, and the earlier file name and
    // import count stay in place.
    EXPECT_TRUE(importDrawer->errorMessage()->isVisibleTo(importDrawer));
    EXPECT_EQ(importDrawer->errorMessage()->label()->text(), q("Only readable .xlsx workbooks can be imported."));
    EXPECT_EQ(importDrawer->filePicker()->fileNameLabel()->text(), q("good.xlsx"));
    EXPECT_EQ(importDrawer->importButton()->text(), q("Import 12 Products"));
    EXPECT_TRUE(importDrawer->importButton()->isEnabled());

    // A file that cannot be read, then a cancel: the message clears with the new choice.
    dialog.answers.push_back({std::nullopt, true});
    // The failing answer makes the fake throw, and the drawer shows the message it passed in.
    choose();
    EXPECT_EQ(importDrawer->errorMessage()->label()->text(), q("Only readable .xlsx workbooks can be imported."));
    dialog.willCancel();
    choose();
    // A cancel hides the error box but keeps the previous preview importable.
    EXPECT_FALSE(importDrawer->errorMessage()->isVisibleTo(importDrawer));
    EXPECT_EQ(importDrawer->filePicker()->fileNameLabel()->text(), q("good.xlsx"));
    EXPECT_TRUE(importDrawer->importButton()->isEnabled());

    // Only problem rows: nothing ready, the import button off.
    dialog.willOpen("broken.xlsx", catalogWorkbook(0, 2));
    choose();
    // With no ready row, an EmptyState takes the place of the ready table.
    auto* none = find<EmptyState>("noReadyRowsState");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->titleLabel()->text(), q("No rows ready to import."));
    EXPECT_EQ(none->messageLabel()->text(), q("Fix the rows listed above and choose the workbook again."));
    EXPECT_EQ(importDrawer->importButton()->text(), q("Import 0 Products"));
    EXPECT_FALSE(importDrawer->importButton()->isEnabled());
    // Five choices in this test: good, text file, read failure, cancel and broken.
    EXPECT_EQ(dialog.calls, 5);
}

TEST_F(ProductImportDrawerTest, ImportNeedsThePermissionAndCountsOneAsOneProduct) {
    dialog.willOpen("one.xlsx", catalogWorkbook(1, 0));
    choose();
    // A count of 1 uses the singular "Product".
    EXPECT_EQ(importDrawer->importButton()->text(), q("Import 1 Product"));

    // Without "products.import" the controller refuses; the drawer stays open with its preview.
    PermissionSet keys = state.currentUser()->permissions;
    keys.erase(AppPermission::productsImport);
    // Signing in another user while the drawer stays open shows that the permission is checked
    // when Import is clicked, not when the drawer opens.
    test::signInWithPermissions(state, store, "clerk", "viewer", keys);
    const std::size_t before = state.products().size();
    QTest::mouseClick(importDrawer->importButton(), Qt::LeftButton);
    EXPECT_EQ(state.products().size(), before);
    ASSERT_FALSE(importDrawer.isNull());
    EXPECT_FALSE(AppDrawer::of(importDrawer)->isClosing());
    // The refusal toast is the only one shown, and the preview is left as it was.
    EXPECT_EQ(toastTexts(*window), QStringList{q("You do not have permission to import products.")});

    // Back as admin, the same preview imports its one row. Only the last toast is checked, because
    // the refusal toast may still be on screen.
    test::signInAdmin(state, store);
    QTest::mouseClick(importDrawer->importButton(), Qt::LeftButton);
    EXPECT_EQ(state.products().size(), before + 1);
    EXPECT_EQ(toastTexts(*window).last(), q("Imported 1 product."));
}

} // namespace
} // namespace tallymed

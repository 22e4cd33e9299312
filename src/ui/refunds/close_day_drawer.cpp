/*
 * Builds the Close Day drawer: fields for the opening float and the counted cash, a live
 * over/short line, a slip-paper X or Z report drawn from a CashUpReport, and footer buttons. The
 * constructor loads the report from AppState, draws the paper and runs sync once; every keystroke
 * in either field runs sync again, which recomputes the over/short and re-arms the buttons. Save
 * Float and Close Day both go through applyWrite, which swaps in the report the write returns and
 * redraws. openCloseDayDrawer builds the drawer and shows it, turning a load error into an error
 * toast.
 */
#include "ui/refunds/close_day_drawer.h"

#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "core/receipts/receipt_pdf.h"
#include "core/util/dates.h"
#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/theme.h"
#include "ui/pos/print_service.h"
#include "ui/refunds/slip_paper.h"

#include <QDoubleValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace tallymed {

namespace {

// Four footer buttons while the day is open: at the receipt drawers' 480 their texts were cut.
constexpr int drawerWidth = 560;

QString money(double amount) {
    return QString::fromStdString(formatMoney(amount));
}

// The validator takes 0 to 100 000 000 with at most two decimals in the C locale, so "12.50" is
// read with a dot whatever the system locale is. It is parented to the field and goes away with
// it. amountIn still parses the text itself, so what counts as an amount is decided there.
QLineEdit* amountField(const QString& objectName) {
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    auto* validator = new QDoubleValidator(0, 100'000'000, 2, field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    field->setValidator(validator);
    field->setPlaceholderText(QStringLiteral("0.00"));
    return field;
}

} // namespace

CloseDayDrawer::CloseDayDrawer(AppState& state, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Close Day"), QString(), parent), m_state(state) {
    setObjectName(QStringLiteral("closeDayDrawer"));
    // A failure to load the figures leaves the constructor as an exception, which
    // openCloseDayDrawer catches and shows.
    m_report = m_state.loadCashUp();

    // The float, counted-cash and over/short widgets share one container so that sync can hide
    // them together once the day is closed.
    m_inputs = new QWidget;
    auto* inputs = new QVBoxLayout(m_inputs);
    inputs->setContentsMargins(0, 0, 0, 0);
    inputs->setSpacing(12);
    m_float = amountField(QStringLiteral("openingFloatField"));
    inputs->addWidget(new AppLabeledField(QStringLiteral("Opening float"), m_float,
                                          QStringLiteral("The cash put in the drawer before the first sale.")));
    m_counted = amountField(QStringLiteral("countedCashField"));
    inputs->addWidget(new AppLabeledField(QStringLiteral("Counted cash"), m_counted,
                                          QStringLiteral("Everything in the drawer now, the float included.")));
    m_overShort = new QLabel;
    m_overShort->setObjectName(QStringLiteral("overShortLabel"));
    AppTheme::styleText(m_overShort, TextStyle::sectionTitle);
    inputs->addWidget(m_overShort);
    // What the cashier types comes first, above the report: below it, the fields started out of view.
    addField(m_inputs);

    auto* paperBox = new QWidget;
    // rebuildPaper empties and refills this layout, so the paper's place in the body stays fixed
    // while its content is replaced.
    m_paperHost = new QVBoxLayout(paperBox);
    m_paperHost->setContentsMargins(0, 0, 0, 0);
    addField(paperBox);

    // The buttons start with no action; sync gives each its action from the current figures and
    // permission.
    addCloseFooterButton(QStringLiteral("Close"), QStringLiteral("closeDayCancelButton"));
    m_print = new AppButton(QStringLiteral("Print Report"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                            QStringLiteral("print"));
    m_print->setObjectName(QStringLiteral("printCashUpButton"));
    addFooterWidget(m_print);
    m_saveFloat = new AppButton(QStringLiteral("Save Float"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                                QStringLiteral("savings"));
    m_saveFloat->setObjectName(QStringLiteral("saveFloatButton"));
    addFooterWidget(m_saveFloat);
    m_closeDay = new AppButton(QStringLiteral("Close Day"), {}, AppButtonVariant::primary, AppButtonSize::md,
                               QStringLiteral("lock"));
    m_closeDay->setObjectName(QStringLiteral("closeDayButton"));
    addFooterWidget(m_closeDay);

    // A float already on record is prefilled. This runs before the textChanged connections, so it
    // triggers no sync; sync is called explicitly at the end.
    if (m_report.openingFloat) {
        m_float->setText(QString::number(*m_report.openingFloat, 'f', 2));
    }
    connect(m_float, &QLineEdit::textChanged, this, &CloseDayDrawer::sync);
    connect(m_counted, &QLineEdit::textChanged, this, &CloseDayDrawer::sync);
    rebuildPaper();
    sync();
}

// Parses the trimmed text in the C locale and gives nullopt for empty, unparsable, non-finite or
// negative input. For example "  12.50 " gives 12.5, while "" and "-3" both give nullopt.
std::optional<double> CloseDayDrawer::amountIn(const QLineEdit* field) const {
    bool ok = false;
    const double value = QLocale::c().toDouble(field->text().trimmed(), &ok);
    if (!ok || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The old slip is removed from the layout and its deletion deferred, and a new one is built from
// m_report. The subtitle is set here too, so the register and day always follow the report on
// show.
void CloseDayDrawer::rebuildPaper() {
    if (m_paper != nullptr) {
        m_paperHost->removeWidget(m_paper);
        m_paper->deleteLater();
    }
    const CashUpReport& r = m_report;
    setSubtitle(QStringLiteral("Register %1 · %2")
                    .arg(QString::fromStdString(r.deviceCode), QString::fromStdString(formatShortDate(r.day))));
    m_paper = new SlipPaper;
    if (m_state.pharmacy()) {
        m_paper->addPharmacyHeader(*m_state.pharmacy());
    }
    m_paper->addCentred(r.closed ? QStringLiteral("Z REPORT") : QStringLiteral("X REPORT"), true,
                        QStringLiteral("cashUpTitleLabel"));
    m_paper->addRule();
    m_paper->addRow(QStringLiteral("Sales"), QString::number(r.salesCount));
    m_paper->addRow(QStringLiteral("Refunds"), QString::number(r.refundsCount));
    m_paper->addRule();
    for (const CashUpMethodFigures& m : r.methods) {
        m_paper->addCentred(QString::fromStdString(m.name), true);
        m_paper->addRow(QStringLiteral("Sales"), money(m.sales));
        m_paper->addRow(QStringLiteral("Refunds"), money(m.refunds));
        m_paper->addRow(QStringLiteral("Net"), money(m.net()));
    }
    m_paper->addRule();
    m_paper->addRow(QStringLiteral("Net sales"), money(r.netTotal), true);
    m_paper->addRule();
    m_paper->addRow(QStringLiteral("Opening float"),
                    r.openingFloat ? money(*r.openingFloat) : QStringLiteral("Not entered"));
    m_paper->addRow(QStringLiteral("Cash sales"), money(r.cashSales));
    m_paper->addRow(QStringLiteral("Cash refunds"), money(r.cashRefunds));
    m_paper->addRow(QStringLiteral("Expected cash"), money(r.expectedCash), true);
    if (r.countedCash) {
        m_paper->addRow(QStringLiteral("Counted cash"), money(*r.countedCash));
    }
    // The sign picks the label and the row shows the magnitude: -2.5 prints as "Short" 2.50.
    if (r.overShort) {
        m_paper->addRow(*r.overShort < 0 ? QStringLiteral("Short") : QStringLiteral("Over"),
                        money(std::fabs(*r.overShort)), true);
    }
    if (r.closed) {
        m_paper->addRule();
        m_paper->addRow(QStringLiteral("Closed by"), QString::fromStdString(r.closedBy.value_or("")));
        if (r.closedAt) {
            m_paper->addRow(QStringLiteral("Closed at"), QString::fromStdString(formatShortDateTime(*r.closedAt)));
        }
    }
    m_paperHost->addWidget(m_paper, 0, Qt::AlignHCenter);
}

// Runs on construction, on every edit and after each write. The over/short shown here comes from
// the typed values, not from the report.
void CloseDayDrawer::sync() {
    const bool open = !m_report.closed;
    m_inputs->setVisible(open);
    m_closeDay->setVisible(open);
    m_print->setText(open ? QStringLiteral("Print X Report") : QStringLiteral("Print Z Report"));
    m_print->setAction([this] { print(); });

    const std::optional<double> floatAmount = amountIn(m_float);
    const std::optional<double> counted = amountIn(m_counted);
    if (floatAmount && counted) {
        // Expected cash is the float plus cash sales minus cash refunds, and the difference is
        // rounded to whole cents so float residue cannot hide a balance. With float 100, cash
        // sales 250.40, cash refunds 10 and counted 338.90, expected is 340.40 and the line reads
        // "Short 1.50".
        const double expected = *floatAmount + m_report.cashSales - m_report.cashRefunds;
        const double overShort = std::round((*counted - expected) * 100) / 100;
        m_overShort->setText(overShort == 0  ? QStringLiteral("Drawer balances")
                             : overShort < 0 ? QStringLiteral("Short %1").arg(money(-overShort))
                                             : QStringLiteral("Over %1").arg(money(overShort)));
    } else {
        m_overShort->setText(QStringLiteral("Enter the float and the counted cash."));
    }
    // The float goes on record once; a different one typed later is sent with the closing.
    const bool floatNeeded = open && !m_report.openingFloat;
    m_saveFloat->setVisible(floatNeeded);
    // The button shows only while the day is open with no float on record. It gets an action only
    // when the typed float parses.
    m_saveFloat->setAction(floatNeeded && floatAmount ? AppButton::Action{[this] { saveFloat(); }}
                                                      : AppButton::Action{});
    // Closing needs the day open, both amounts readable and the posCloseDay permission. Otherwise
    // the button keeps no action.
    const bool ready = open && floatAmount && counted && m_state.hasPermission(AppPermission::posCloseDay);
    m_closeDay->setAction(ready ? AppButton::Action{[this] { closeDay(); }} : AppButton::Action{});
}

// Both fields are read again rather than taken from sync, so the values sent are exactly what is
// typed now.
void CloseDayDrawer::closeDay() {
    const std::optional<double> floatAmount = amountIn(m_float);
    const std::optional<double> counted = amountIn(m_counted);
    if (!floatAmount || !counted) {
        return;
    }
    // A float already on record is sent again only when the cashier changed it.
    const bool floatChanged = !m_report.openingFloat || std::fabs(*m_report.openingFloat - *floatAmount) >= 0.005;
    const std::optional<double> newFloat = floatChanged ? floatAmount : std::nullopt;
    // applyWrite calls this lambda synchronously, so the locals it captures by reference are still
    // alive when it runs.
    applyWrite([&](AppState& state) { return state.closeDay(*counted, newFloat); }, QStringLiteral("Day closed."));
}

void CloseDayDrawer::saveFloat() {
    const std::optional<double> floatAmount = amountIn(m_float);
    if (!floatAmount) {
        return;
    }
    applyWrite(
        [&](AppState& state) {
            // The report is reloaded after recording, so the X report shows the float and sync
            // hides Save Float because the float is now on record.
            state.recordOpeningFloat(*floatAmount);
            return state.loadCashUp();
        },
        QStringLiteral("Opening float saved."));
}

void CloseDayDrawer::applyWrite(const std::function<CashUpReport(AppState&)>& write, const QString& done) {
    // The write notifies the screens, which may delete this drawer: only the state is used until
    // the pointer says the drawer is still there.
    const QPointer<CloseDayDrawer> self(this);
    // The state is taken as a local reference before the write, so the write does not reach it
    // through a drawer that may have been deleted meanwhile.
    AppState& state = m_state;
    CashUpReport report;
    try {
        report = write(state);
    } catch (const std::exception& error) {
        // On failure m_report is left unchanged, and the toast is shown only if the drawer still
        // exists.
        if (self) {
            showErrorSnack(this, error);
        }
        return;
    }
    if (!self) {
        return;
    }
    m_report = std::move(report);
    showSuccessSnack(this, done);
    rebuildPaper();
    sync();
}

// The report and pharmacy are copied into the PDF lambda, so building the PDF never reads the
// drawer. A missing pharmacy gives a default Pharmacy, and an injected print service is used
// before the shared instance. The file name follows the pattern "x-report-<device>-<compact
// date>.pdf".
void CloseDayDrawer::print() {
    try {
        const CashUpReport report = m_report;
        const Pharmacy pharmacy = m_state.pharmacy().value_or(Pharmacy{});
        PrintService& service = m_printService != nullptr ? *m_printService : PrintService::instance();
        service.printPdf([report, pharmacy] { return QByteArray::fromStdString(buildCashUpPdf(report, pharmacy)); },
                         cashUpPdfPageFormat(report),
                         QStringLiteral("%1-%2-%3.pdf")
                             .arg(report.closed ? QStringLiteral("z-report") : QStringLiteral("x-report"),
                                  QString::fromStdString(report.deviceCode),
                                  QString::fromStdString(formatCompactDate(report.day))));
    } catch (const std::exception& error) {
        showErrorSnack(this, error);
    }
}

// Returns nullptr both when construction throws (with an error toast on context) and when
// showAppDrawer refuses to show the drawer.
CloseDayDrawer* openCloseDayDrawer(QWidget* context, AppState& state) {
    CloseDayDrawer* drawer = nullptr;
    try {
        drawer = new CloseDayDrawer(state);
    } catch (const std::exception& error) {
        showErrorSnack(context, error);
        return nullptr;
    }
    if (showAppDrawer(context, drawer, drawerWidth) == nullptr) {
        return nullptr;
    }
    return drawer;
}

} // namespace tallymed

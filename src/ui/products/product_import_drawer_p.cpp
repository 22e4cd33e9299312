/*
 * Builds the widgets of the product import drawer: a file row that reports which workbook is
 * chosen, and a preview panel that lays out one preview's results. FilePickerPanel is built once
 * and refreshed through showState, which sets its labels and its button's text and action;
 * paintEvent draws its dashed card behind the children. PreviewPanel is rebuilt per preview and
 * stacks summary pills, a table of rows needing fixes and a table of rows ready to import, each
 * capped to a fixed number of rows with a muted line counting the rest. The anonymous helpers make
 * the read-only items and styled labels both tables use.
 */
#include "ui/products/product_import_drawer_p.h"

#include "core/util/money.h"
#include "ui/kit/app_button.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace tallymed::productimport {

namespace {

// Section heading above each table; the object name lets the widget be found by name.
QLabel* sectionTitle(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    AppTheme::styleText(label, TextStyle::sectionTitle);
    return label;
}

// Every cell is read-only. mono switches to the monospaced style for codes and row numbers, and
// numeric right-aligns amounts so their digits line up.
QStandardItem* item(const QString& text, bool mono = false, bool numeric = false) {
    auto* it = new QStandardItem(text);
    it->setEditable(false);
    if (mono) {
        it->setFont(AppTheme::font(TextStyle::mono));
    }
    if (numeric) {
        it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    return it;
}

// Empty text becomes "-" so a blank SKU, barcode or name still fills its cell.
QString orDash(const std::string& text) {
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

// Tall enough for the header and every row shown, so the table never scrolls inside the drawer.
int tableHeight(const TablePanel* table, std::size_t rows) {
    // The result is the header height plus one default row height per shown row, plus 2 pixels:
    // with a 30-pixel header, 44-pixel rows and 3 rows, that is 30 + 132 + 2 = 164. The header
    // sizes are read when this runs, so callers set the row height first.
    const QTableView* view = table->tableView();
    return view->horizontalHeader()->height() + view->verticalHeader()->defaultSectionSize() * static_cast<int>(rows) +
           2;
}

// Muted small line under a table saying how many rows were left out.
QLabel* moreLine(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    AppTheme::styleText(label, TextStyle::small, AppTheme::muted);
    return label;
}

} // namespace

QString countLabel(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 Product") : QStringLiteral("%1 Products").arg(count);
}

FilePickerPanel::FilePickerPanel(QWidget* parent)
    : QFrame(parent), m_fileName(new QLabel), m_sheet(new QLabel),
      m_choose(new AppButton(QString(), {}, AppButtonVariant::secondary, AppButtonSize::md, QStringLiteral("upload"))) {
    setObjectName(QStringLiteral("filePickerPanel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(14);
    auto* icon = new QLabel;
    icon->setPixmap(
        materialPixmap(QStringLiteral("upload_file"), 28, QColor::fromRgba(AppTheme::primary), devicePixelRatioF()));
    icon->setFixedSize(28, 28);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_fileName->setObjectName(QStringLiteral("fileNameLabel"));
    AppTheme::styleText(m_fileName, TextStyle::sectionTitle);
    m_sheet->setObjectName(QStringLiteral("sheetLabel"));
    AppTheme::styleText(m_sheet, TextStyle::small, AppTheme::muted);
    texts->addWidget(m_fileName);
    texts->addWidget(m_sheet);
    layout->addLayout(texts, 1);
    m_choose->setObjectName(QStringLiteral("chooseFileButton"));
    layout->addWidget(m_choose);
}

// Three label states follow from preview and opening. With no preview the labels read "No workbook
// selected" and the supported type, and the button reads "Choose File". With a preview they show
// its file and sheet, and the button reads "Change File". While opening, the button reads
// "Opening..." in either case. While busy the button gets an empty action, so choose is not
// attached.
void FilePickerPanel::showState(const ProductImportPreview* preview, bool opening, bool busy,
                                const std::function<void()>& choose) {
    m_fileName->setText(preview ? QString::fromStdString(preview->fileName) : QStringLiteral("No workbook selected"));
    m_sheet->setText(preview ? QStringLiteral("Sheet: %1").arg(QString::fromStdString(preview->sheetName))
                             : QStringLiteral("Supported file type: .xlsx"));
    m_choose->setText(opening ? QStringLiteral("Opening...")
                              : (preview ? QStringLiteral("Change File") : QStringLiteral("Choose File")));
    m_choose->setAction(busy ? AppButton::Action() : AppButton::Action(choose));
}

void FilePickerPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(AppTheme::strongBorder), 1, Qt::DashLine));
    painter.setBrush(QColor::fromRgba(AppTheme::background));
    // The half-pixel inset puts the 1-pixel antialiased dashed pen on pixel centres, so the whole
    // border stays inside the widget instead of being clipped at the edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::cardRadius, AppTheme::cardRadius);
}

PreviewPanel::PreviewPanel(const ProductImportPreview& preview, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("importPreviewPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    // Both lists are taken once here and passed on, so the sections below work on the same split.
    const auto valid = preview.validRows();
    const auto invalid = preview.invalidRows();
    layout->addWidget(summary(preview));
    // Rows needing fixes come first, and the section is left out entirely when every row is valid.
    if (!invalid.empty()) {
        layout->addWidget(rowsWithIssues(invalid));
    }
    if (!valid.empty()) {
        layout->addWidget(readyRows(valid));
    } else {
        // With no valid row, this box replaces the ready table so the panel still says what to do
        // next.
        auto* none =
            new EmptyState(QStringLiteral("warning"), QStringLiteral("No rows ready to import."),
                           QStringLiteral("Fix the rows listed above and choose the workbook again."), nullptr, true);
        none->setObjectName(QStringLiteral("noReadyRowsState"));
        layout->addWidget(none);
    }
}

QWidget* PreviewPanel::summary(const ProductImportPreview& preview) {
    // Ready, skipped and total are derived from the preview alone. For example, 12 rows of which 9
    // are valid give "9 ready", "3 skipped" and "12 total". The skipped pill takes the warning
    // tone only when the count is above zero and stays neutral otherwise.
    const auto ready = static_cast<qsizetype>(preview.validRows().size());
    const auto total = static_cast<qsizetype>(preview.rows.size());
    const auto skipped = total - ready;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("importSummary"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* readyPill = new StatusPill(QStringLiteral("%1 ready").arg(ready), StatusTone::success);
    readyPill->setObjectName(QStringLiteral("readyPill"));
    auto* skippedPill = new StatusPill(QStringLiteral("%1 skipped").arg(skipped),
                                       skipped > 0 ? StatusTone::warning : StatusTone::neutral);
    skippedPill->setObjectName(QStringLiteral("skippedPill"));
    auto* totalPill = new StatusPill(QStringLiteral("%1 total").arg(total), StatusTone::info);
    totalPill->setObjectName(QStringLiteral("totalPill"));
    row->addWidget(readyPill);
    row->addWidget(skippedPill);
    row->addWidget(totalPill);
    // The stretch keeps the three pills packed at the left instead of spread across the row.
    row->addStretch(1);
    return box;
}

QWidget* PreviewPanel::rowsWithIssues(const std::vector<ProductImportRow>& rows) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("rowsWithIssues"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionTitle(QStringLiteral("Rows needing fixes"), QStringLiteral("issuesTitleLabel")));
    // The model is parented to box, so it is destroyed with this section.
    auto* model = new QStandardItemModel(0, 3, box);
    model->setHorizontalHeaderLabels({QStringLiteral("Row"), QStringLiteral("Product"), QStringLiteral("Issue")});
    // Only the first shownIssueRows rows are listed. With 11 invalid rows, 8 are shown and the
    // line below reads "3 more rows need fixes."
    const std::size_t shown = std::min<std::size_t>(rows.size(), shownIssueRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const ProductImportRow& r = rows[i];
        QStringList issues;
        // A row can carry several errors; they share one cell, joined with "; ".
        for (const auto& e : r.errors) {
            issues << QString::fromStdString(e);
        }
        model->appendRow(
            {item(QString::number(r.rowNumber), true), item(orDash(r.name)), item(issues.join(QStringLiteral("; ")))});
    }
    auto* table = new TablePanel(model, 660);
    table->setObjectName(QStringLiteral("issuesTable"));
    // The weights give the Issue column most of the width, because it holds the longest text.
    table->setColumnWeights({1, 3, 6});
    table->setRowHeight(44);
    // Word wrap lets long issue text break onto more lines within the 44-pixel rows instead of
    // being cut at the column edge.
    table->tableView()->setWordWrap(true);
    // The fixed height uses shown rather than rows.size(), so the table is exactly as tall as the
    // rows it lists.
    table->setFixedHeight(tableHeight(table, shown));
    layout->addWidget(table);
    if (rows.size() > shown) {
        layout->addWidget(moreLine(QStringLiteral("%1 more rows need fixes.").arg(rows.size() - shown),
                                   QStringLiteral("moreIssuesLabel")));
    }
    return box;
}

QWidget* PreviewPanel::readyRows(const std::vector<ProductImportRow>& rows) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("readyRows"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionTitle(QStringLiteral("Ready to import"), QStringLiteral("readyTitleLabel")));
    // The model has five columns. The last is left empty in the model and later covered by a
    // status pill widget.
    auto* model = new QStandardItemModel(0, 5, box);
    model->setHorizontalHeaderLabels({QStringLiteral("Product"), QStringLiteral("SKU"), QStringLiteral("Barcode"),
                                      QStringLiteral("Price"), QStringLiteral("Status")});
    // At most shownReadyRows rows are listed; 14 ready rows show 10 and "4 more products are
    // ready."
    const std::size_t shown = std::min<std::size_t>(rows.size(), shownReadyRows);
    for (std::size_t i = 0; i < shown; ++i) {
        // input is dereferenced for every row here, so each row passed in as ready must carry one.
        const ProductInput& p = *rows[i].input;
        model->appendRow({item(QString::fromStdString(p.name)), item(orDash(p.sku), true),
                          item(orDash(p.barcode), true),
                          item(QString::fromStdString(formatMoney(p.defaultSellingPrice)), false, true), item({})});
    }
    auto* table = new TablePanel(model, 680);
    table->setObjectName(QStringLiteral("readyTable"));
    table->setColumnWeights({4, 2, 3, 2, 2});
    table->setRowHeight(44);
    table->setFixedHeight(tableHeight(table, shown));
    // Index widgets can only be placed once the table's view exists, so the status pills are added
    // in a second pass over the same shown rows.
    for (std::size_t i = 0; i < shown; ++i) {
        const bool active = rows[i].input->isActive;
        auto* cell = new QWidget;
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(12, 0, 12, 0);
        auto* pill = new StatusPill(active ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                                    active ? StatusTone::success : StatusTone::neutral);
        pill->setObjectName(QStringLiteral("statusPill"));
        cellLayout->addWidget(pill);
        cellLayout->addStretch(1);
        // The pill cell sits on column 4, the empty Status item, one per shown row.
        table->tableView()->setIndexWidget(model->index(static_cast<int>(i), 4), cell);
    }
    layout->addWidget(table);
    if (rows.size() > shown) {
        layout->addWidget(moreLine(QStringLiteral("%1 more products are ready.").arg(rows.size() - shown),
                                   QStringLiteral("moreReadyLabel")));
    }
    return box;
}

} // namespace tallymed::productimport

/*
 * Shows prebuilt rows of display strings as a read-only table. ReportTableModel serves each string
 * for the display and accessibility roles, and each column title with an alignment that depends on
 * the column's kind. ReportCellDelegate reads the column kind from that same model and paints
 * text, right-aligned numbers or a pill, with a divider line under each cell. createReportTable
 * parents the model and the delegate to a TablePanel and limits the panel's height by the number
 * of rows.
 */
#include "ui/reports/report_table.h"

#include "ui/kit/table_panel.h"
#include "ui/kit/tabular_text.h"
#include "ui/kit/theme.h"
#include "ui/reports/pill_painter.h"

#include <QPainter>
#include <QTableView>

#include <algorithm>

namespace tallymed {

ReportTableModel::ReportTableModel(std::vector<ReportColumn> columns, std::vector<QStringList> rows, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)), m_rows(std::move(rows)) {}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent index has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
    // Only the display and accessibility roles carry text, so screen readers get the same string
    // that is painted.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) {
        return {};
    }
    const QStringList& row = m_rows[static_cast<std::size_t>(index.row())];
    // A row may be shorter than the column list; a missing cell reads as an empty string instead
    // of indexing past the row.
    return index.column() < row.size() ? row[index.column()] : QString();
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and out-of-range sections return no data, so the view uses its defaults for
    // them.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return {};
    }
    const ReportColumn& column = m_columns[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) {
        return column.title;
    }
    if (role == Qt::TextAlignmentRole) {
        // Number columns get right-aligned titles to match the right-aligned figures the delegate
        // draws below them.
        const Qt::Alignment alignment =
            (column.kind == ReportCell::number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        return alignment.toInt();
    }
    return {};
}

ReportCellDelegate::ReportCellDelegate(const ReportTableModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_pills(std::make_unique<PillPainter>()) {}

ReportCellDelegate::~ReportCellDelegate() = default;

void ReportCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Reads the kind through a stored reference to the model, so the delegate must not outlive its
    // model; createReportTable gives both the same parent panel.
    const ReportCell kind = m_model.columns()[static_cast<std::size_t>(index.column())].kind;
    const QString text = index.data().toString();
    // Keeps 16 px of padding on each side of the cell content.
    const QRect r = option.rect.adjusted(16, 0, -16, 0);
    painter->save();
    // The delegate draws a 1 px divider along the bottom of every cell itself.
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                      QColor::fromRgba(AppTheme::divider));
    painter->setPen(QColor::fromRgba(AppTheme::ink));
    switch (kind) {
    case ReportCell::neutralPill:
    case ReportCell::warningPill:
        // The pill is placed at the left padding and centred vertically; warningPill columns use
        // the warning tone and neutralPill columns the neutral tone.
        m_pills->paint(*painter, r.left(), r.center().y(), text,
                       kind == ReportCell::warningPill ? StatusTone::warning : StatusTone::neutral);
        break;
    case ReportCell::number:
        painter->setFont(AppTheme::font(TextStyle::body));
        // Numbers use the body font, right-aligned through the kit's tabular text helper.
        drawTabularText(*painter, QRectF(r), Qt::AlignRight | Qt::AlignVCenter, text);
        break;
    case ReportCell::mono:
    case ReportCell::strong:
    case ReportCell::text: {
        // mono columns use the mono style, strong columns use the body font at DemiBold, and text
        // columns use the plain body font.
        QFont font = AppTheme::font(kind == ReportCell::mono ? TextStyle::mono : TextStyle::body);
        if (kind == ReportCell::strong) {
            font.setWeight(QFont::DemiBold);
        }
        painter->setFont(font);
        // Text that is too wide for the padded rect ends in an ellipsis.
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
        break;
    }
    }
    // Restoring the painter undoes the font and pen changes before the view paints the next cell.
    painter->restore();
}

TablePanel* createReportTable(std::vector<ReportColumn> columns, std::vector<QStringList> rows, int minimumWidth,
                              QWidget* parent) {
    // The row count is taken before rows is moved into the model.
    const int rowCount = static_cast<int>(rows.size());
    // The panel is the parent of the model and the delegate, so both are deleted with it.
    auto* panel = new TablePanel(nullptr, minimumWidth, parent);
    panel->setObjectName(QStringLiteral("reportTablePanel"));
    QList<int> weights;
    for (const ReportColumn& column : columns) {
        // The weights are collected before columns is moved into the model.
        weights << column.weight;
    }
    auto* model = new ReportTableModel(std::move(columns), std::move(rows), panel);
    auto* delegate = new ReportCellDelegate(*model, panel);
    panel->setModel(model);
    panel->setColumnWeights(weights);
    panel->tableView()->setItemDelegate(delegate);
    // As tall as its rows (header, border, room for a horizontal scroll bar) but no taller than
    // the screen leaves it: the table scrolls inside, the page around it does not.
    panel->setMinimumHeight(44 + std::min(rowCount, 3) * 56 + 2 + 14);
    // Header 44, 56 per row, 2 for the border and 14 for the scroll bar. Ten rows allow up to 620
    // px, and with three or more rows the minimum is 228. With one row the minimum and maximum are
    // both 116.
    panel->setMaximumHeight(44 + rowCount * 56 + 2 + 14);
    return panel;
}

} // namespace tallymed

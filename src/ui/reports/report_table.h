#pragma once

#include "ui/kit/status_tone.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

namespace tallymed {

class PillPainter;
class TablePanel;

// How a report cell is drawn.
enum class ReportCell { text, mono, strong, number, neutralPill, warningPill };

struct ReportColumn {
    QString title;
    ReportCell kind = ReportCell::text;
    int weight = 1;
};

// The rows of one report table as display texts, drawn by ReportCellDelegate.
class ReportTableModel : public QAbstractTableModel {
public:
    ReportTableModel(std::vector<ReportColumn> columns, std::vector<QStringList> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const std::vector<ReportColumn>& columns() const { return m_columns; }

private:
    std::vector<ReportColumn> m_columns;
    std::vector<QStringList> m_rows;
};

// Draws a cell by its column's kind: plain, monospaced or semi-bold text, right-aligned
// tabular numbers, or the text in a neutral or warning pill.
class ReportCellDelegate : public QStyledItemDelegate {
public:
    explicit ReportCellDelegate(const ReportTableModel& model, QObject* parent = nullptr);
    ~ReportCellDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ReportTableModel& m_model;
    std::unique_ptr<PillPainter> m_pills;
};

// A table panel over the rows, tall enough for ten rows and scrolling beyond them.
TablePanel* createReportTable(std::vector<ReportColumn> columns, std::vector<QStringList> rows, int minimumWidth,
                              QWidget* parent);

} // namespace tallymed

#pragma once

// The standard headers before the records: moc cannot parse <chrono> (through dates.h) ahead of
// every other standard header.
#include <vector>

#include "core/models/adjustment_records.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

class QLabel;
class QMessageBox;
class QStackedWidget;

namespace tallymed {

class AppButton;
class AppState;
class EmptyState;
class TablePanel;

// The rows of the expired-stock table: product, batch, expiry, units left, value at cost ("-"
// for users who may not see costs).
class ExpiredBatchesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { product, batch, expiry, units, value, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    void setBatches(std::vector<BatchOnHand> batches, bool showCost);
    const std::vector<BatchOnHand>& batches() const { return m_batches; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<BatchOnHand> m_batches;
    bool m_showCost = false;
};

// Every batch past its expiry date that still holds units: the register no longer sells them, so
// they wait on the shelf to be taken off. "Write Off" takes the selected batch out, "Write Off All"
// every batch shown, both with the reason "Expired" after a confirmation. It watches the
// controller and redraws.
class ExpiredStockPanel : public QWidget {
    Q_OBJECT

public:
    explicit ExpiredStockPanel(AppState& state, QWidget* parent = nullptr);

    // Asks ("writeOffQuestionDialog", confirmed by "confirmWriteOffButton") and then writes off
    // the batch in `row`, or every batch shown.
    void writeOffRow(int row);
    void writeOffAll();

    ExpiredBatchesModel* model() const { return m_model; }
    TablePanel* table() const { return m_table; }
    QLabel* summaryLabel() const { return m_summary; }
    AppButton* writeOffButton() const { return m_writeOff; }
    AppButton* writeOffAllButton() const { return m_writeOffAll; }
    EmptyState* emptyState() const { return m_empty; }

private:
    void refresh();
    void askToWriteOff(const std::vector<std::string>& batchIds, const QString& question);
    void writeOff(const std::vector<std::string>& batchIds);

    AppState& m_state;
    ExpiredBatchesModel* m_model;
    QStackedWidget* m_stack;
    EmptyState* m_empty;
    TablePanel* m_table;
    QLabel* m_summary;
    AppButton* m_writeOff;
    AppButton* m_writeOffAll;
    QPointer<QMessageBox> m_question;
};

} // namespace tallymed

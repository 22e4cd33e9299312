#pragma once

// The standard headers before the records: moc cannot parse <chrono> (through dates.h) ahead of
// every other standard header.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/models/adjustment_records.h"

#include <QAbstractTableModel>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;

namespace tallymed {

class AppButton;
class AppState;
class TablePanel;

// The count sheet: one row per batch with units on the books, the units counted (typed in the
// "Counted" column; a row left blank was not counted) and, once counted, the difference in units
// and at cost.
class CountSheetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { product, batch, expiry, booked, counted, difference, differenceAtCost, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    void setSheet(std::vector<BatchOnHand> batches, bool showCost);
    // Sets (or, with none, clears) the units counted on `row`.
    void setCounted(int row, std::optional<std::int64_t> units);
    // The counted rows as the store posts them, against the units booked when the sheet was made.
    std::vector<CountLine> countedLines() const;
    // Rows counted with a difference, and its total at cost.
    int differenceCount() const;
    double totalDifferenceAtCost() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void countsChanged();

private:
    std::vector<BatchOnHand> m_batches;
    std::vector<std::optional<std::int64_t>> m_counted;
    bool m_showCost = false;
};

// The "Stock Count" tab: choose products (category, supplier, search), show the count sheet,
// type the counted units, review the differences with their value at cost, and post them all as
// "Count correction" adjustments in one step.
class StockCountPanel : public QWidget {
    Q_OBJECT

public:
    explicit StockCountPanel(AppState& state, QWidget* parent = nullptr);

    // Reads the sheet for the chosen products.
    void showSheet();
    // Posts the counted differences; the sheet is read again afterwards.
    void post();

    QComboBox* categoryBox() const { return m_category; }
    QComboBox* supplierBox() const { return m_supplier; }
    QLineEdit* searchField() const { return m_search; }
    AppButton* showButton() const { return m_show; }
    AppButton* postButton() const { return m_post; }
    CountSheetModel* model() const { return m_model; }
    TablePanel* table() const { return m_table; }
    QLabel* reviewLabel() const { return m_review; }

private:
    void refreshChoices();
    void refreshReview();

    AppState& m_state;
    QComboBox* m_category;
    QComboBox* m_supplier;
    QLineEdit* m_search;
    AppButton* m_show;
    CountSheetModel* m_model;
    TablePanel* m_table;
    QLabel* m_review;
    AppButton* m_post;
    CountSelection m_shown;
    std::uint64_t m_choicesRevision = 0;
};

} // namespace tallymed

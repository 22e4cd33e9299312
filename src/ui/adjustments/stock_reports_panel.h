#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace tallymed {

class AppButton;
class AppLabeledField;
class AppState;
class EmptyState;
class SaveFileDialog;
class TablePanel;

// Rows of plain texts under fixed headings; the columns from `firstNumberColumn` on are numbers
// (aligned right).
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    TextTableModel(QStringList headings, int firstNumberColumn, QObject* parent = nullptr);

    void setRows(std::vector<QStringList> rows);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList m_headings;
    int m_firstNumberColumn;
    std::vector<QStringList> m_rows;
};

// The stock reports beside each other: the valuation at cost and at selling price on a day, and
// the adjustments by reason over a period, each with "Export CSV". Read when shown or asked for,
// never on every change of the controller (the valuation goes through every batch).
class StockReportsPanel : public QWidget {
    Q_OBJECT

public:
    // `dialog` must outlive the panel.
    StockReportsPanel(AppState& state, SaveFileDialog& dialog, QWidget* parent = nullptr);

    void showValuation();
    void showAdjustments();
    void exportValuation();
    void exportAdjustments();

    QLineEdit* valuationDayField() const { return m_valuationDay; }
    QLineEdit* fromField() const { return m_from; }
    QLineEdit* toField() const { return m_to; }
    QLabel* valuationSummary() const { return m_valuationSummary; }
    TextTableModel* valuationModel() const { return m_valuationModel; }
    TextTableModel* adjustmentsModel() const { return m_adjustmentsModel; }
    EmptyState* noAdjustmentsState() const { return m_noAdjustments; }
    AppButton* exportValuationButton() const { return m_exportValuation; }
    AppButton* exportAdjustmentsButton() const { return m_exportAdjustments; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppState& m_state;
    SaveFileDialog& m_dialog;
    QLineEdit* m_valuationDay;
    AppLabeledField* m_valuationDayBox;
    QLabel* m_valuationSummary;
    TextTableModel* m_valuationModel;
    AppButton* m_exportValuation;
    QLineEdit* m_from;
    QLineEdit* m_to;
    AppLabeledField* m_fromBox;
    AppLabeledField* m_toBox;
    QStackedWidget* m_adjustmentsStack;
    EmptyState* m_noAdjustments;
    TextTableModel* m_adjustmentsModel;
    AppButton* m_exportAdjustments;
};

} // namespace tallymed

#pragma once

#include "core/models/entities.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QStackedWidget;

namespace tallymed {

class AppButton;
class AppState;
class EmptyState;
class SectionScaffold;
class TablePanel;

// The rows of the suppliers table: name (with the e-mail below it), contact person ("-"), phone,
// last purchase ("-"), outstanding balance ("GHS 0.00") and the "Active" status.
class SuppliersTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name, contact, phone, lastPurchase, balance, status, columnCount_ };

    using QAbstractTableModel::QAbstractTableModel;

    void setSuppliers(std::vector<Supplier> suppliers);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Supplier> m_suppliers;
};

// The "Suppliers" section: the header with "Add Supplier", then either the empty state or the
// suppliers table. It watches the controller and redraws on every change.
class SuppliersScreen : public QWidget {
    Q_OBJECT

public:
    explicit SuppliersScreen(AppState& state, QWidget* parent = nullptr);

    AppButton* addButton() const { return m_addButton; }
    AppButton* emptyAddButton() const { return m_emptyAddButton; }
    EmptyState* emptyState() const { return m_empty; }
    TablePanel* table() const { return m_table; }
    SuppliersTableModel* model() const { return m_model; }

private:
    void refresh();
    void openDrawer();

    AppState& m_state;
    SectionScaffold* m_scaffold;
    AppButton* m_addButton;
    AppButton* m_emptyAddButton;
    EmptyState* m_empty;
    TablePanel* m_table;
    SuppliersTableModel* m_model;
};

} // namespace tallymed

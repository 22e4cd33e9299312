#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListView;

namespace tallymed {

// One choice of a SearchPicker: what the field shows once it is chosen, a second line that tells
// alike names apart, the value it stands for, the words a search matches, and codes that pick it
// outright when typed or scanned in full (a barcode, a SKU).
struct PickerItem {
    QString text;
    QString detail;
    QVariant data;
    QString searchText;
    QStringList codes;
};

// The matches of a SearchPicker's query, for its list: each row one item, its text on the first
// line and its detail on the second.
class PickerMatchesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { DetailRole = Qt::UserRole + 1 };

    explicit PickerMatchesModel(QObject* parent = nullptr);
    void setItems(const std::vector<PickerItem>* items, std::vector<int> rows);
    int itemAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const std::vector<PickerItem>* m_items = nullptr;
    std::vector<int> m_rows;
};

// A searchable choice among many (the products and suppliers of the stock-receiving drawer): a
// search field and, while the user searches, a list of the matches below it inside the form. A
// query matches an item when every word of it is found in the item's search text (case ignored).
// Enter picks the item whose code equals the text (a scanned barcode), else the only match; a
// click or Enter in the list picks that row. It stays inside its parent: the list is a child of
// the picker, a few rows high, scrolling on its own however many items there are.
//
// The interface follows QComboBox where it can (count, itemText, itemData, findData, findText,
// currentIndex, setCurrentIndex, activated) so forms treat it like the drop-down it replaces.
class SearchPicker : public QWidget {
    Q_OBJECT

public:
    static constexpr int visibleRows = 5;

    explicit SearchPicker(const QString& placeholder, QWidget* parent = nullptr);

    // Replaces the items (one model reset, whatever their number) and keeps the current item when
    // an item with the same data is still there; otherwise nothing is chosen.
    void setItems(std::vector<PickerItem> items);
    int count() const { return static_cast<int>(m_items.size()); }
    QString itemText(int index) const;
    QVariant itemData(int index) const;
    int findData(const QVariant& value) const;
    int findText(const QString& text) const;
    int currentIndex() const { return m_current; }
    // Chooses an item without emitting activated (-1 chooses none and empties the field).
    void setCurrentIndex(int index);

    // Runs the search for `query` as typing it would (the list shows its matches).
    void search(const QString& query);
    // The items matching `query`, in item order.
    std::vector<int> matches(const QString& query) const;

    QLineEdit* field() const { return m_field; }
    QListView* matchList() const { return m_list; }
    PickerMatchesModel* matchesModel() const { return m_model; }

signals:
    // The user picked an item (by the list, by Enter, by a scanned code).
    void activated(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pick(int index);
    void submit();
    void showMatches(bool visible);

    std::vector<PickerItem> m_items;
    std::vector<QString> m_haystacks; // lower case
    QHash<QString, int> m_codes;      // -1 when several items share a code
    int m_current = -1;
    QLineEdit* m_field;
    QListView* m_list;
    PickerMatchesModel* m_model;
};

} // namespace tallymed

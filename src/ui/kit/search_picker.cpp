/*
 * Implements a search-as-you-type chooser: a line edit with a fixed-height match list beneath it,
 * both children of the picker. setItems precomputes a lowercased haystack for each item and a
 * table from codes to items. Typing runs matches() over the haystacks and hands the matching item
 * indices to PickerMatchesModel, which points into the picker's own item vector. An event filter
 * turns arrows, Escape, clicks and focus loss into list moves or a return to the last choice, and
 * pick() is the one path that both sets the choice and emits activated.
 */
#include "ui/kit/search_picker.h"

#include "ui/kit/rounded_panel.h"
#include "ui/kit/theme.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// Each match row is 44 px high, which also sizes the list: five rows give 5 × 44 + 2 = 222 px.
constexpr int rowHeight = 44;

// Two lines per match: the item's text, and below it its detail in the muted small style.
class MatchDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        // Hover is painted like selection, which works because the list has mouse tracking
        // switched on.
        const bool current = (option.state & QStyle::State_Selected) || (option.state & QStyle::State_MouseOver);
        if (current) {
            painter->fillRect(option.rect, QColor::fromRgba(AppTheme::primaryTint));
        }
        // Inside the 12 px side insets and 4 px top and bottom insets, a 44 px row leaves 36 px,
        // split into two 18 px lines for the text and the detail.
        const QRect text = option.rect.adjusted(12, 4, -12, -4);
        QFont main = AppTheme::font(TextStyle::body);
        main.setWeight(QFont::DemiBold);
        painter->setFont(main);
        painter->setPen(QColor::fromRgba(AppTheme::ink));
        const QFontMetrics mainMetrics(main);
        painter->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          mainMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        const QFont small = AppTheme::font(TextStyle::small);
        painter->setFont(small);
        painter->setPen(QColor::fromRgba(AppTheme::muted));
        painter->drawText(QRect(text.left(), text.top() + text.height() / 2, text.width(), text.height() / 2),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(index.data(PickerMatchesModel::DetailRole).toString(),
                                                         Qt::ElideRight, text.width()));
        painter->restore();
    }
};

} // namespace

PickerMatchesModel::PickerMatchesModel(QObject* parent) : QAbstractListModel(parent) {}

// The model keeps only the pointer, so the vector must outlive it, and any change to the vector
// must be followed by another setItems; the reset makes the view drop every row at once.
void PickerMatchesModel::setItems(const std::vector<PickerItem>* items, std::vector<int> rows) {
    beginResetModel();
    m_items = items;
    m_rows = std::move(rows);
    endResetModel();
}

int PickerMatchesModel::itemAt(int row) const {
    // Rows outside the current matches map to -1, which both pick() and data() treat as no item.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)] : -1;
}

int PickerMatchesModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant PickerMatchesModel::data(const QModelIndex& index, int role) const {
    const int item = itemAt(index.row());
    if (m_items == nullptr || item < 0) {
        return {};
    }
    const PickerItem& it = (*m_items)[static_cast<std::size_t>(item)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return it.text;
    case DetailRole:
    case Qt::ToolTipRole:
        return it.detail;
    default:
        return {};
    }
}

SearchPicker::SearchPicker(const QString& placeholder, QWidget* parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_list(new QListView(this)),
      m_model(new PickerMatchesModel(this)) {
    setObjectName(QStringLiteral("searchPicker"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_field->setObjectName(QStringLiteral("pickerSearchField"));
    m_field->setPlaceholderText(placeholder);
    m_field->setClearButtonEnabled(true);
    m_field->setFixedHeight(40);
    m_field->installEventFilter(this);
    layout->addWidget(m_field);

    m_list->setObjectName(QStringLiteral("pickerMatchList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new MatchDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFixedHeight(rowHeight * visibleRows + 2);
    // The keyboard stays in the search field (the arrows move through the matches), so a click in
    // the list never takes the focus away from the form.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->installEventFilter(this);
    m_list->hide();
    layout->addWidget(m_list);

    // textEdited fires only for edits by the user, not for the setText in setCurrentIndex, so
    // choosing an item never reopens the list.
    connect(m_field, &QLineEdit::textEdited, this, &SearchPicker::search);
    connect(m_field, &QLineEdit::returnPressed, this, &SearchPicker::submit);
    // Both a click and an activation pick the row, so a single click is enough.
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { pick(m_model->itemAt(index.row())); });
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex& index) { pick(m_model->itemAt(index.row())); });
}

void SearchPicker::setItems(std::vector<PickerItem> items) {
    // The current choice is remembered by its data rather than its index, because the new items
    // may be in a different order.
    const QVariant chosen = m_current >= 0 ? itemData(m_current) : QVariant();
    m_items = std::move(items);
    m_haystacks.clear();
    m_haystacks.reserve(m_items.size());
    m_codes.clear();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const PickerItem& item = m_items[i];
        // The visible text is part of the haystack, so items are also found by their name; for
        // example, text "Paracetamol 500" with search text "pain" becomes "paracetamol 500 pain".
        m_haystacks.push_back((item.text + QLatin1Char(' ') + item.searchText).toLower());
        for (const QString& code : item.codes) {
            const QString key = code.trimmed();
            if (key.isEmpty()) {
                continue;
            }
            // A code found on two different items is marked -1 so that it picks neither; the same
            // code repeated on one item keeps that item.
            const auto it = m_codes.find(key);
            if (it == m_codes.end()) {
                m_codes.insert(key, static_cast<int>(i));
            } else if (it.value() != static_cast<int>(i)) {
                it.value() = -1;
            }
        }
    }
    // The model is reset to no rows and the list hidden, so no leftover match refers to an index
    // from the old items.
    m_model->setItems(&m_items, {});
    m_list->hide();
    // When the old data is gone, findData gives -1 and the field is emptied.
    const int index = chosen.isValid() ? findData(chosen) : -1;
    m_current = -1;
    setCurrentIndex(index);
}

QString SearchPicker::itemText(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)].text : QString();
}

QVariant SearchPicker::itemData(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)].data : QVariant();
}

int SearchPicker::findData(const QVariant& value) const {
    for (int i = 0; i < count(); ++i) {
        if (m_items[static_cast<std::size_t>(i)].data == value) {
            return i;
        }
    }
    return -1;
}

int SearchPicker::findText(const QString& text) const {
    for (int i = 0; i < count(); ++i) {
        if (m_items[static_cast<std::size_t>(i)].text == text) {
            return i;
        }
    }
    return -1;
}

void SearchPicker::setCurrentIndex(int index) {
    // Any index outside 0..count()-1 becomes -1, and itemText(-1) is empty, so the field is
    // cleared.
    m_current = index >= 0 && index < count() ? index : -1;
    m_field->setText(itemText(m_current));
    // With the cursor at the start, the field shows the beginning of a long name.
    m_field->setCursorPosition(0);
    showMatches(false);
}

std::vector<int> SearchPicker::matches(const QString& query) const {
    // Words are split on spaces and empty parts are dropped, so an empty or blank query has no
    // words and matches every item.
    const QStringList words = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_haystacks.size(); ++i) {
        bool all = true;
        for (const QString& word : words) {
            // Each word is a plain substring test: "para 500" matches "paracetamol 500 mg" but not
            // "paracetamol 250 mg".
            if (!m_haystacks[i].contains(word)) {
                all = false;
                break;
            }
        }
        if (all) {
            rows.push_back(static_cast<int>(i));
        }
    }
    return rows;
}

void SearchPicker::search(const QString& query) {
    // This applies only when search is called directly; when it comes from textEdited, the field
    // already holds the query.
    if (m_field->text() != query) {
        m_field->setText(query);
    }
    m_model->setItems(&m_items, matches(query));
    // The first match becomes current so that Enter or the arrows start from it; with no matches,
    // the empty list is still shown.
    if (m_model->rowCount() > 0) {
        m_list->setCurrentIndex(m_model->index(0, 0));
    }
    showMatches(true);
}

void SearchPicker::submit() {
    const QString text = m_field->text().trimmed();
    // Enter on an unchanged choice does nothing, so a second activated is not emitted.
    if (m_current >= 0 && text == itemText(m_current)) {
        return;
    }
    // A scanner types the whole code and Enter: a code that belongs to one item picks it.
    if (const auto it = m_codes.constFind(text); it != m_codes.constEnd() && it.value() >= 0) {
        pick(it.value());
        return;
    }
    // An ambiguous code (marked -1) or unknown text falls through to the search: a single match is
    // picked, otherwise the highlighted row of a visible list; with neither, Enter does nothing.
    const std::vector<int> found = matches(text);
    if (found.size() == 1) {
        pick(found.front());
    } else if (m_list->isVisible() && m_list->currentIndex().isValid()) {
        pick(m_model->itemAt(m_list->currentIndex().row()));
    }
}

void SearchPicker::pick(int index) {
    // Indices out of range, including the -1 that itemAt gives for a missing row, are ignored and
    // nothing is emitted.
    if (index < 0 || index >= count()) {
        return;
    }
    setCurrentIndex(index);
    emit activated(index);
}

void SearchPicker::showMatches(bool visible) {
    // The geometry is updated only on a real change, so the parent layout makes room for the 222
    // px list or takes it back.
    if (m_list->isVisible() != visible) {
        m_list->setVisible(visible);
        updateGeometry();
    }
}

bool SearchPicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_field && m_list->isVisible() && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
            // The arrows move through the matches while the typing stays in the field.
            const int row = m_list->currentIndex().row() + (key->key() == Qt::Key_Down ? 1 : -1);
            // With no current row, row() is -1, so Down lands on row 0 and Up is ignored; the key
            // is consumed even at either end, so the field's cursor never moves.
            if (row >= 0 && row < m_model->rowCount()) {
                m_list->setCurrentIndex(m_model->index(row, 0));
            }
            return true;
        }
        // Escape in the field or the list, while matches are shown, puts the last choice back in
        // the field and hides the list.
        if (key->key() == Qt::Key_Escape && m_list->isVisible()) {
            setCurrentIndex(m_current);
            return true;
        }
    }
    if (watched == m_field && event->type() == QEvent::MouseButtonPress && !m_list->isVisible()) {
        // A click into the field offers the whole list to browse; typing replaces the text.
        std::vector<int> all(m_items.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = static_cast<int>(i);
        }
        // Listing every item in item order makes each row equal to its item index, which is why
        // m_current can be used as a row below.
        m_model->setItems(&m_items, std::move(all));
        if (m_current >= 0) {
            m_list->setCurrentIndex(m_model->index(m_current, 0));
            m_list->scrollTo(m_list->currentIndex(), QAbstractItemView::PositionAtCenter);
        }
        showMatches(true);
        // With all the text selected, the next keystroke replaces the chosen name and starts a
        // fresh search.
        m_field->selectAll();
    }
    // The list takes no focus, so clicking a match does not trigger this revert before the click
    // is handled.
    if (watched == m_field && event->type() == QEvent::FocusOut && m_list->isVisible()) {
        // Leaving the picker without choosing keeps the choice it had.
        setCurrentIndex(m_current);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tallymed

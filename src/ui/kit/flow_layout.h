#pragma once

#include <QLayout>
#include <QList>

namespace tallymed {

// Lays its items out left to right and starts a new line when the next one does not fit at its
// minimum width, like words in a paragraph. The items of a line share its width, each kept
// within its own minimum and maximum width; items on one line stay level at the top. Hidden
// items take no room.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int horizontalSpacing = 16, int verticalSpacing = 16, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items inside `rect` (only when `apply`) and returns the height they need.
    int arrange(const QRect& rect, bool apply) const;
    static int itemHeight(QLayoutItem* item, int width);

    QList<QLayoutItem*> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};

} // namespace tallymed

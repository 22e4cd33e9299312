#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tallymed {

class PageHeader;

// The frame of every main section screen: a PageHeader followed by the blocks, stretched to the
// full content width, centred with a maximum content width of 1440 and scrolling vertically
// (the scrollbar shows whenever the content is taller than the view).
class SectionScaffold : public QWidget {
    Q_OBJECT

public:
    SectionScaffold(const QString& title, const QString& subtitle, QWidget* trailing = nullptr,
                    QWidget* parent = nullptr);

    // Appends a block below the header and the earlier blocks (the scaffold takes ownership). A
    // block with a stretch above 0 fills the height the view has left (the page then scrolls only
    // when the blocks' minimum heights do not fit), as the register's workspace does.
    void addBlock(QWidget* block, int stretch = 0);
    // The layout of the blocks, for spacers or inserting in the middle.
    QVBoxLayout* blockLayout() const { return m_blocks; }
    PageHeader* header() const { return m_header; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    PageHeader* m_header;
    QScrollArea* m_scroll;
    QVBoxLayout* m_blocks;
    QVBoxLayout* m_column;
};

} // namespace tallymed

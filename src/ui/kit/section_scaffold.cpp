/*
 * Builds a scrolling page whose canvas holds a width-capped column with the header, a block layout
 * and a trailing stretch. addBlock appends to the block layout, and for a stretching block it
 * moves the column's spare height from the trailing stretch to the blocks.
 */
#include "ui/kit/section_scaffold.h"

#include "ui/kit/page_header.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tallymed {

SectionScaffold::SectionScaffold(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_header(new PageHeader(title, subtitle, trailing)), m_scroll(new QScrollArea(this)),
      m_blocks(new QVBoxLayout), m_column(nullptr) {
    setObjectName(QStringLiteral("sectionScaffold"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_scroll->setObjectName(QStringLiteral("sectionScrollArea"));
    // A resizable widget keeps the canvas as wide as the viewport so the column can grow, and with
    // the horizontal bar off the content never scrolls sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The canvas centres a column that grows with the window up to the maximum content width.
    auto* canvas = new QWidget;
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(32, 28, 32, 32);
    row->setSpacing(0);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("sectionContentWidget"));
    column->setMaximumWidth(AppTheme::maxContentWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* columnLayout = new QVBoxLayout(column);
    m_column = columnLayout;
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(24);
    columnLayout->addWidget(m_header);
    m_blocks->setContentsMargins(0, 0, 0, 0);
    m_blocks->setSpacing(16);
    columnLayout->addLayout(m_blocks);
    // The trailing stretch keeps the blocks at the top when they are shorter than the view.
    columnLayout->addStretch(1);
    // The side stretches have factor 0 and the column 1, so below the maximum width the column
    // takes everything; past its maximum, the spare width goes to the two stretches, which centres
    // the column.
    row->addStretch(0);
    row->addWidget(column, 1);
    row->addStretch(0);
    m_scroll->setWidget(canvas);
}

void SectionScaffold::addBlock(QWidget* block, int stretch) {
    m_blocks->addWidget(block, stretch);
    if (stretch > 0) {
        // The blocks take the height the trailing spacer would otherwise keep below them.
        m_column->setStretch(m_column->indexOf(m_blocks), 1);
        m_column->setStretch(m_column->count() - 1, 0);
    }
}

} // namespace tallymed

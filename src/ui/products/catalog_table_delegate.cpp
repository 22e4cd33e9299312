/*
 * Paints catalog table cells itself, choosing one layout per cell from item-data roles: a row menu
 * button, a status pill, a title with optional subtitle, or plain text that may be monospace,
 * muted or wrapped onto two lines. The style still draws each row's background, hover and border
 * first, with text and icon blanked out. Pills are rendered from one hidden StatusPill widget into
 * pixmaps cached by tone, width, pixel ratio and text. menuButtonRect is static and gives the
 * square the menu icon is painted in, and sizeHint keeps rows at least 56 high.
 */
#include "ui/products/catalog_table_delegate.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace tallymed {

namespace {

// Inset of the content on both sides of every cell; the menu button also starts this far in.
constexpr int cellPaddingX = 12;
constexpr int menuSide = 32;

void drawLine(QPainter* painter, const QRect& rect, Qt::Alignment alignment, const QFont& font, QRgb color,
              const QString& text, Qt::TextElideMode elide = Qt::ElideRight) {
    painter->setFont(font);
    painter->setPen(QColor::fromRgba(color));
    const QString shown = QFontMetrics(font).elidedText(text, elide, rect.width());
    painter->drawText(rect, static_cast<int>(alignment | Qt::TextSingleLine), shown);
}

// A row is tall enough for two lines of body text: a long product name breaks at a word and
// keeps what tells it apart ("… 500mg Capsules x100") instead of ending after its first word.
void drawTwoLines(QPainter* painter, const QRect& rect, Qt::Alignment alignment, const QFont& font, QRgb color,
                  const QString& text) {
    // Text that fits is drawn as a single line centred in the whole rect.
    if (QFontMetrics(font).horizontalAdvance(text) <= rect.width()) {
        drawLine(painter, rect, alignment | Qt::AlignVCenter, font, color, text);
        return;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Only the first line is laid out at the cell width; its text length is the break point, and
    // the rest of the text becomes the second line.
    QTextLine first = layout.createLine();
    first.setLineWidth(rect.width());
    layout.endLayout();
    const int cut = first.textLength();
    // A first word wider than the cell is not broken mid-word ("North / ern"): it is elided.
    if (cut <= 0 || cut >= text.size() || first.naturalTextWidth() > rect.width()) {
        drawLine(painter, rect, alignment | Qt::AlignVCenter, font, color, text);
        return;
    }
    const int lineHeight = AppTheme::lineHeight(TextStyle::body);
    // The two lines are stacked about the rect's middle; with a centre at y 28 and a line height
    // of 20, the first spans 9 to 28 and the second 29 to 48.
    const int top = rect.center().y() - lineHeight + 1;
    drawLine(painter, QRect(rect.left(), top, rect.width(), lineHeight), alignment | Qt::AlignVCenter, font, color,
             text.left(cut).trimmed());
    // The end of a name is what tells look-alikes apart (the pack, the maker): a cut takes the middle.
    drawLine(painter, QRect(rect.left(), top + lineHeight, rect.width(), lineHeight), alignment | Qt::AlignVCenter,
             font, color, text.mid(cut).trimmed(), Qt::ElideMiddle);
}

} // namespace

CatalogTableDelegate::CatalogTableDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_pill(std::make_unique<StatusPill>(QString(), StatusTone::neutral)) {
    // The pill widget is never shown on screen; it is only resized and rendered into pixmaps.
    m_pill->setAttribute(Qt::WA_DontShowOnScreen);
}

CatalogTableDelegate::~CatalogTableDelegate() = default;

QRect CatalogTableDelegate::menuButtonRect(const QRect& cell) {
    // With a cell at x 100, y 0 and 56 high, the centre y is 27, giving the square (112, 12, 32,
    // 32): 1 px below true centre.
    return {cell.left() + cellPaddingX, cell.center().y() - menuSide / 2 + 1, menuSide, menuSide};
}

void CatalogTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // The style draws the row's background, hover and bottom border; the content is drawn here.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // Text and icon are cleared so the style paints only the background and state; the content is
    // drawn below by this delegate.
    base.text.clear();
    base.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect content = option.rect.adjusted(cellPaddingX, 0, -cellPaddingX, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant alignData = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment horizontal =
        alignData.isValid() ? (Qt::Alignment(alignData.toInt()) & Qt::AlignHorizontal_Mask) : Qt::AlignLeft;

    // The roles are checked in this order, so a cell with MenuRole set shows only the menu even if
    // it also has a pill tone.
    if (index.data(MenuRole).toBool()) {
        const QRect button = menuButtonRect(option.rect);
        if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(AppTheme::neutralTint));
            painter->drawRoundedRect(QRectF(button), 6, 6);
        }
        paintMaterialIcon(*painter, QRectF(button).adjusted(6, 6, -6, -6), QStringLiteral("more_horiz"),
                          QColor::fromRgba(AppTheme::muted));
    } else if (const QVariant tone = index.data(PillToneRole); tone.isValid()) {
        // Pixmaps are made at the painting device's pixel ratio so pills stay sharp on
        // high-density screens; with no device the ratio is 1.
        const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pill = pillPixmap(text, static_cast<StatusTone>(tone.toInt()), content.width(), dpr);
        const QSize size = pill.deviceIndependentSize().toSize();
        int x = content.left();
        if (horizontal & Qt::AlignRight) {
            // With content spanning x 0 to 199 and a pill 60 wide, x = 199 - 60 + 1 = 140, so the
            // pill ends on the content's right edge.
            x = content.right() - size.width() + 1;
        } else if (horizontal & Qt::AlignHCenter) {
            x = content.center().x() - size.width() / 2;
        }
        painter->drawPixmap(QPoint(x, content.center().y() - size.height() / 2 + 1), pill);
    } else if (index.data(TitleRole).toBool()) {
        const QString subtitle = index.data(SubtitleRole).toString();
        const QFont titleFont = AppTheme::font(TextStyle::sectionTitle);
        const int titleHeight = AppTheme::lineHeight(TextStyle::sectionTitle);
        // Wrapping applies only with WrapRole set and a title too wide for the title font; the two
        // lines then use demi-bold body text instead.
        if (index.data(WrapRole).toBool() && QFontMetrics(titleFont).horizontalAdvance(text) > content.width()) {
            // Too long for the title's line: two lines of bold body text, then the subtitle.
            QFont bold = AppTheme::font(TextStyle::body);
            bold.setWeight(QFont::DemiBold);
            const int lineHeight = AppTheme::lineHeight(TextStyle::body);
            const int subHeight = subtitle.isEmpty() ? 0 : AppTheme::lineHeight(TextStyle::small);
            // With a body line of 20 and a small line of 16, the block is 2 × 20 + 16 + 2 = 58
            // high, centred on the content.
            const int height = 2 * lineHeight + (subHeight > 0 ? subHeight + 2 : 0);
            const int top = content.center().y() - height / 2 + 1;
            drawTwoLines(painter, QRect(content.left(), top, content.width(), 2 * lineHeight), horizontal, bold,
                         AppTheme::ink, text);
            if (subHeight > 0) {
                drawLine(painter, QRect(content.left(), top + 2 * lineHeight + 2, content.width(), subHeight),
                         horizontal | Qt::AlignVCenter, AppTheme::font(TextStyle::small), AppTheme::muted, subtitle);
            }
        } else if (subtitle.isEmpty()) {
            drawLine(painter, content, horizontal | Qt::AlignVCenter, titleFont, AppTheme::ink, text);
        } else {
            const int subHeight = AppTheme::lineHeight(TextStyle::small);
            // The title, a 2 px gap and the subtitle are centred together as one block.
            const int top = content.center().y() - (titleHeight + subHeight + 2) / 2;
            drawLine(painter, QRect(content.left(), top, content.width(), titleHeight), horizontal | Qt::AlignVCenter,
                     titleFont, AppTheme::ink, text);
            drawLine(painter, QRect(content.left(), top + titleHeight + 2, content.width(), subHeight),
                     horizontal | Qt::AlignVCenter, AppTheme::font(TextStyle::small), AppTheme::muted, subtitle);
        }
    } else {
        const bool mono = index.data(MonoRole).toBool();
        const bool muted = index.data(MutedRole).toBool();
        // Monospace text is never wrapped: it keeps one elided line even with WrapRole set.
        if (index.data(WrapRole).toBool() && !mono) {
            drawTwoLines(painter, content, horizontal, AppTheme::font(TextStyle::body),
                         muted ? AppTheme::muted : AppTheme::ink, text);
            // Restored before the early return so every save is matched.
            painter->restore();
            return;
        }
        drawLine(painter, content, horizontal | Qt::AlignVCenter, AppTheme::font(mono ? TextStyle::mono : TextStyle::body),
                 muted ? AppTheme::muted : AppTheme::ink, text);
    }
    painter->restore();
}

QPixmap CatalogTableDelegate::pillPixmap(const QString& text, StatusTone tone, int maxWidth, qreal dpr) const {
    // Pills are drawn by the kit's own widget once per text, tone and width, then reused: rendering
    // a widget to a pixmap keeps the kit's look without a widget per row.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(static_cast<int>(tone)).arg(maxWidth).arg(dpr).arg(text);
    if (const auto it = m_pillCache.constFind(key); it != m_pillCache.constEnd()) {
        return *it;
    }
    m_pill->setText(text);
    m_pill->setTone(tone);
    // The width is capped at the content width (at least 1) while the height stays the pill's
    // natural height.
    const QSize size = m_pill->sizeHint().boundedTo(QSize(qMax(maxWidth, 1), m_pill->sizeHint().height()));
    m_pill->resize(size);
    // The pixmap holds size × dpr device pixels (an 80 by 24 pill at ratio 2 is 160 by 48), and
    // setting the ratio makes it paint back at 80 by 24.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    m_pill->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    // The cache is emptied as a whole once it holds more than 512 entries, so it never exceeds
    // 513; pills are then rendered again as cells need them.
    if (m_pillCache.size() > 512) {
        m_pillCache.clear();
    }
    m_pillCache.insert(key, pixmap);
    return pixmap;
}

QSize CatalogTableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least 56 high whatever the base hint, leaving room for the two-line and
    // title-with-subtitle layouts.
    size.setHeight(qMax(size.height(), 56));
    return size;
}

} // namespace tallymed

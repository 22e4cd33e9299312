#pragma once

#include "ui/kit/status_tone.h"

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <memory>

namespace tallymed {

class StatusPill;

// Draws the cells of the catalog, supplier and inventory tables from item roles, so a table of
// 20 000 rows needs no widget per row:
// - DisplayRole: the cell text (elided on one line), in the body style unless a style role says
//   otherwise; TextAlignmentRole aligns it (numeric columns right).
// - TitleRole (bool): the text in the section-title style; SubtitleRole: a second line below it in
//   the small muted style.
// - MonoRole (bool): the text in the monospaced style.
// - WrapRole (bool): a body text too long for one line takes two, the second elided.
// - PillToneRole (int of StatusTone): the text drawn as a StatusPill of that tone.
// - MenuRole (bool): a horizontal-dots menu button in the cell (the view opens the menu).
class CatalogTableDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum Role {
        TitleRole = Qt::UserRole + 100,
        SubtitleRole,
        MonoRole,
        PillToneRole,
        MenuRole,
        MutedRole,
        WrapRole,
    };

    explicit CatalogTableDelegate(QObject* parent = nullptr);
    ~CatalogTableDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The square of the menu button inside a cell's rectangle.
    static QRect menuButtonRect(const QRect& cell);

private:
    QPixmap pillPixmap(const QString& text, StatusTone tone, int maxWidth, qreal dpr) const;

    std::unique_ptr<StatusPill> m_pill;
    mutable QHash<QString, QPixmap> m_pillCache;
};

} // namespace tallymed

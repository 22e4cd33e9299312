/*
 * Hosts a QTableView on a rounded white card. The panel paints the card fill, and a mask clips the
 * table to the card's corners. An overlay that ignores the mouse draws the antialiased border on
 * top. layoutColumns recomputes column widths when the model's columns, reset or layout change,
 * when a weight, fixed-width or minimum-width setter runs, and when the viewport is resized. The
 * viewport resize is seen through an event filter. A resize of the panel re-fits the overlay and
 * rebuilds the mask.
 */
#include "ui/kit/table_panel.h"

#include "ui/kit/theme.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// The card fill, the overlay border and the table mask all come from this one outline, so their
// corners coincide.
QPainterPath roundedPath(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, AppTheme::cardRadius, AppTheme::cardRadius);
    return path;
}

// Drawn above the table so the antialiased 1 px border hides the stair-steps of the table's clip
// mask at the corners.
class BorderOverlay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(AppTheme::divider), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1 px pen on whole pixels inside the overlay; on the
        // full rect, half the stroke would fall outside and be cut.
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    }
};

} // namespace

TablePanel::TablePanel(QAbstractItemModel* model, int minimumTableWidth, QWidget* parent)
    : QFrame(parent), m_table(new QTableView(this)), m_border(new BorderOverlay(this)),
      m_minimumTableWidth(minimumTableWidth) {
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    // The 1 px margins keep the table just inside the border the overlay draws over the panel's
    // edge.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_table);

    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setFixedHeight(44);
    // The viewport is watched rather than the table, because its width is the room the columns
    // actually get.
    m_table->viewport()->installEventFilter(this);
    setRowHeight(56);

    // Clicks, hovers and wheel events pass through the overlay to the table beneath it.
    m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_border->raise();
    // The model is set last, so the header, row heights and filter are in place when layoutColumns
    // first runs.
    setModel(model);
}

void TablePanel::setModel(QAbstractItemModel* model) {
    // Signals from the previous model to this panel are cut, so a model no longer shown cannot
    // trigger relayouts.
    if (QAbstractItemModel* old = m_table->model()) {
        disconnect(old, nullptr, this, nullptr);
    }
    m_table->setModel(model);
    if (model != nullptr) {
        connect(model, &QAbstractItemModel::columnsInserted, this, &TablePanel::layoutColumns);
        connect(model, &QAbstractItemModel::columnsRemoved, this, &TablePanel::layoutColumns);
        connect(model, &QAbstractItemModel::modelReset, this, &TablePanel::layoutColumns);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TablePanel::layoutColumns);
    }
    // This also runs for a null model; layoutColumns then returns at once.
    layoutColumns();
}

void TablePanel::setMinimumTableWidth(int width) {
    m_minimumTableWidth = width;
    layoutColumns();
}

void TablePanel::setColumnWeights(const QList<int>& weights) {
    m_weights = weights;
    layoutColumns();
}

void TablePanel::setFixedColumnWidth(int column, int width) {
    m_fixedWidths.insert(column, width);
    layoutColumns();
}

void TablePanel::setRowHeight(int height) {
    // The minimum first: the default size is held at or above it, so a lower height set the
    // other way round would keep the old one.
    m_table->verticalHeader()->setMinimumSectionSize(height);
    m_table->verticalHeader()->setDefaultSectionSize(height);
}

void TablePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::surface));
    // Only the fill is drawn here; the border comes from the overlay above the table.
    painter.drawPath(roundedPath(QRectF(rect())));
}

void TablePanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The overlay covers the whole panel and is raised again so it stays above the table.
    m_border->setGeometry(rect());
    m_border->raise();
    // The mask depends on the panel size, so it is rebuilt on every resize.
    updateClip();
}

bool TablePanel::eventFilter(QObject* watched, QEvent* event) {
    // The viewport's width changes when the vertical scrollbar comes and goes, not only on resize.
    if (watched == m_table->viewport() && event->type() == QEvent::Resize) {
        layoutColumns();
    }
    // The base result is returned, so the viewport still receives its resize.
    return QFrame::eventFilter(watched, event);
}

// Gives fixed columns their set width and splits the rest among the others by weight. With a 900
// px viewport, minimum 720, three columns, column 2 fixed at 120 and weights {2, 1}, the result
// is: shared = 900 - 120 = 780, column 0 = 780 * 2 / 3 = 520, column 1 = 780 - 520 = 260. The
// total is exactly 900. Below the minimum width the sections add up to the minimum, and the table
// scrolls horizontally.
void TablePanel::layoutColumns() {
    const QAbstractItemModel* model = m_table->model();
    const int columns = model != nullptr ? model->columnCount() : 0;
    if (columns == 0) {
        return;
    }
    const int available = qMax(m_table->viewport()->width(), m_minimumTableWidth);
    int fixedTotal = 0;
    int totalWeight = 0;
    int lastWeighted = -1;
    for (int c = 0; c < columns; ++c) {
        if (m_fixedWidths.contains(c)) {
            fixedTotal += m_fixedWidths.value(c);
        } else {
            // Negative weights count as 0, and columns past the end of the weight list count as 1.
            totalWeight += c < m_weights.size() ? qMax(0, m_weights.at(c)) : 1;
            lastWeighted = c;
        }
    }
    // When every weighted column weighs 0, the widths are left as they are rather than divided by
    // zero. When all columns are fixed, lastWeighted stays -1, and only the fixed sizes are
    // applied.
    if (totalWeight == 0 && lastWeighted >= 0) {
        return;
    }
    // If the fixed widths exceed the available room, the weighted columns get 0 instead of a
    // negative width.
    const int shared = qMax(0, available - fixedTotal);
    QHeaderView* header = m_table->horizontalHeader();
    int used = 0;
    for (int c = 0; c < columns; ++c) {
        if (m_fixedWidths.contains(c)) {
            header->resizeSection(c, m_fixedWidths.value(c));
            continue;
        }
        const int weight = c < m_weights.size() ? qMax(0, m_weights.at(c)) : 1;
        // The last weighted column takes the rounding remainder so the columns fill the width exactly.
        const int width = c == lastWeighted ? shared - used : shared * weight / totalWeight;
        header->resizeSection(c, width);
        used += width;
    }
}

// The path is built in panel coordinates and shifted by the table's offset of (1, 1) into table
// coordinates. It is turned into an integer polygon region, whose stair-stepped corners the
// overlay's border covers.
void TablePanel::updateClip() {
    // The table's own rectangle would paint over the card's rounded corners; clip it to them.
    const QRect tableRect = rect().adjusted(1, 1, -1, -1);
    const QPainterPath path = roundedPath(QRectF(rect())).translated(-tableRect.topLeft());
    m_table->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace tallymed

/*
 * Shows the cloud account's pharmacy memberships as a list and lets the user pick one, and opens
 * that list without blocking. The constructor stores each membership's id and subtitle under item
 * roles, and PharmacyRowDelegate reads those roles to paint rows of one fixed height. Clicks and
 * activation both go to choose(), which records the row's id and accepts, ignoring any later call.
 * chooseCloudPharmacy hooks `finished`, reads the chosen id before scheduling deletion and hands
 * it to `done` once.
 */
#include "ui/auth/cloud_pharmacy_dialog.h"

#include "ui/kit/app_button.h"
#include "ui/kit/make_label.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tallymed {

namespace {

// Shared by the delegate's size hint and the list's fixed height, so the list is sized in whole
// rows.
constexpr int rowHeight = 64;
// The list grows to at most this many rows; further rows scroll.
constexpr int visibleRows = 5;

// A pharmacy row: the inventory mark in a tinted square, the name, and the role and id under it.
class PharmacyRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every row asks for the same height whatever its index, which is what setUniformItemSizes in
    // the constructor relies on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The pen, brush and font changes below are undone by restore() at the end, so they do not
        // carry into the next row's painting.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Insets of 4 on the sides and 2 top and bottom leave gaps between neighbouring
        // highlighted rows.
        const QRectF row = QRectF(option.rect).adjusted(4, 2, -4, -2);
        const bool selected = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;
        if (selected || hovered) {
            painter->setPen(Qt::NoPen);
            // Selection wins over hover when a row is both.
            painter->setBrush(QColor::fromRgba(selected ? AppTheme::primaryTint : AppTheme::neutralTint));
            painter->drawRoundedRect(row, AppTheme::controlRadius, AppTheme::controlRadius);
        }

        // A 36 by 36 square, 12 in from the row's left edge and centred on its midline.
        const QRectF mark(row.left() + 12, row.center().y() - 18, 36, 36);
        painter->setPen(Qt::NoPen);
        // On a selected row the square takes the surface colour so it stands apart from the
        // primary tint painted behind it.
        painter->setBrush(QColor::fromRgba(selected ? AppTheme::surface : AppTheme::primaryTint));
        painter->drawRoundedRect(mark, AppTheme::controlRadius, AppTheme::controlRadius);
        // Inset by 8 on each side, the icon fills a 20 by 20 area inside the 36 square.
        paintMaterialIcon(*painter, mark.adjusted(8, 8, -8, -8), QStringLiteral("inventory"),
                          QColor::fromRgba(AppTheme::primary));

        const qreal textLeft = mark.right() + 14;
        // For a 400-wide row rect: the row runs 4 to 396, the mark 16 to 52, text starts at 66 and
        // gets 396 - 12 - 66 = 318. The same width bounds both the text rect and the elision.
        const int textWidth = static_cast<int>(row.right() - 12 - textLeft);
        QFont nameFont = AppTheme::font(TextStyle::body);
        nameFont.setWeight(QFont::DemiBold);
        const QFont subtitleFont = AppTheme::font(TextStyle::small);
        const int nameHeight = AppTheme::lineHeight(TextStyle::body);
        const int subtitleHeight = AppTheme::lineHeight(TextStyle::small);
        // Centres the name line, a 2-pixel gap and the subtitle line as one block on the row's
        // midline.
        const qreal top = row.center().y() - (nameHeight + 2 + subtitleHeight) / 2.0;

        painter->setFont(nameFont);
        painter->setPen(QColor::fromRgba(AppTheme::ink));
        painter->drawText(
            QRectF(textLeft, top, textWidth, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
        painter->setFont(subtitleFont);
        painter->setPen(QColor::fromRgba(AppTheme::muted));
        painter->drawText(
            QRectF(textLeft, top + nameHeight + 2, textWidth, subtitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(subtitleFont)
                .elidedText(index.data(CloudPharmacyDialog::subtitleRole).toString(), Qt::ElideRight, textWidth));
        painter->restore();
    }
};

} // namespace

CloudPharmacyDialog::CloudPharmacyDialog(const std::vector<CloudPharmacyMembership>& memberships, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget),
      m_cancel(new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost)) {
    setObjectName(QStringLiteral("choosePharmacyDialog"));
    setProperty("appDialog", true);
    setWindowTitle(QStringLiteral("Choose Pharmacy"));
    setMinimumWidth(440);
    setMaximumWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(QStringLiteral("Choose Pharmacy"), TextStyle::drawerTitle, AppTheme::ink,
                                QStringLiteral("dialogTitleLabel")));
    layout->addSpacing(16);

    m_list->setObjectName(QStringLiteral("pharmacyListWidget"));
    // The delegate is parented to the list, so it is deleted with it.
    m_list->setItemDelegate(new PharmacyRowDelegate(m_list));
    // Without mouse tracking the view would not update State_MouseOver as the pointer moves, and
    // the hover tint would not follow it.
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(true);
    for (const CloudPharmacyMembership& membership : memberships) {
        // Items are appended in the order of `memberships`; the display text is the pharmacy name.
        auto* item = new QListWidgetItem(QString::fromStdString(membership.name), m_list);
        item->setData(pharmacyIdRole, QString::fromStdString(membership.pharmacyId));
        item->setData(subtitleRole, subtitleFor(membership));
        // The whole line for a pointer resting on a row whose line was cut.
        item->setToolTip(QString::fromStdString(membership.name) + QLatin1Char('\n') + subtitleFor(membership));
    }
    // Zero memberships still reserve one row, three give three, eight give five and scroll. Adding
    // twice the frame width keeps the frame from cutting into the last row: three rows with a
    // 1-pixel frame give 194.
    const int shown = std::clamp(static_cast<int>(memberships.size()), 1, visibleRows);
    m_list->setFixedHeight(shown * rowHeight + 2 * m_list->frameWidth());
    // Preselecting the first row lets Enter choose it without touching the arrow keys; an empty
    // list has no row to select.
    if (m_list->count() > 0) {
        m_list->setCurrentRow(0);
    }
    layout->addWidget(m_list);
    layout->addSpacing(16);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAction([this] { reject(); });
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // A click chooses at once; Enter chooses the row the arrow keys are on. Some styles also
    // activate on a single click, so a row is taken only once.
    connect(m_list, &QListWidget::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(m_list, &QListWidget::activated, this, [this](const QModelIndex& index) { choose(index.row()); });
    // The list takes focus so the arrow keys and Enter act at once.
    m_list->setFocus(Qt::OtherFocusReason);
}

// For role "owner" and id "ph-1" this gives "owner • ph-1". It is static so the tooltip and the
// subtitle role share one text.
QString CloudPharmacyDialog::subtitleFor(const CloudPharmacyMembership& membership) {
    return QString::fromStdString(membership.role) + QStringLiteral(" \u2022 ") +
           QString::fromStdString(membership.pharmacyId);
}

void CloudPharmacyDialog::choose(int row) {
    // Drops a second choice, an out-of-range row and any call once the dialog has been accepted (a
    // non-zero result) or hidden.
    if (m_chosen || row < 0 || row >= m_list->count() || result() != 0 || !isVisible()) {
        return;
    }
    // The answer is the id kept under pharmacyIdRole, not the displayed name.
    m_chosen = m_list->item(row)->data(pharmacyIdRole).toString().toStdString();
    accept();
}

CloudPharmacyDialog* chooseCloudPharmacy(QWidget* context, const std::vector<CloudPharmacyMembership>& memberships,
                                         std::function<void(std::optional<std::string>)> done) {
    auto* dialog = new CloudPharmacyDialog(memberships, context);
    // The connection uses the dialog as context, so it goes when the dialog is deleted. The
    // mutable `answered` flag keeps `done` to one call even if `finished` is emitted again.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done), answered = false]() mutable {
        if (answered) {
            return;
        }
        answered = true;
        // Read before anything the answer starts can replace the window the dialog sits on.
        const std::optional<std::string> chosen = dialog->chosenPharmacyId();
        // deleteLater defers deletion to the event loop, so the dialog still exists while `done`
        // runs.
        dialog->deleteLater();
        if (done) {
            done(chosen);
        }
    });
    // open() shows the dialog window-modal and returns immediately.
    dialog->open();
    dialog->listWidget()->setFocus(Qt::OtherFocusReason);
    return dialog;
}

} // namespace tallymed

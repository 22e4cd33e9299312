/*
 * Sorts dated stock alerts into three expiry windows and shows the counts as three pills. The
 * dashboard calls countExpiryBuckets, a free function, and passes its result to
 * ExpiryPills::setBuckets. The pills only format the numbers they are given and start at zero.
 */
#include "ui/dashboard/expiry_pills.h"

#include "core/util/dates.h"
#include "ui/kit/expiry_window.h"
#include "ui/kit/status_pill.h"

#include <QHBoxLayout>

#include <chrono>

namespace tallymed {

ExpiryBuckets countExpiryBuckets(const std::vector<StockAlert>& alerts, TimePoint now) {
    ExpiryBuckets buckets;
    for (const StockAlert& alert : alerts) {
        if (!alert.expiryDate) {
            continue;
        }
        // daysLeftUntil gives the days from now to the expiry date, and expiryWindow maps that
        // number to a window; under the header's ranges, 45 days counts as within60.
        switch (expiryWindow(daysLeftUntil(*alert.expiryDate, now))) {
        case ExpiryWindow::within30:
            ++buckets.within30;
            break;
        case ExpiryWindow::within60:
            ++buckets.within60;
            break;
        case ExpiryWindow::within90:
            ++buckets.within90;
            break;
        // These fall through to break, so the three counts can add up to less than the number of
        // dated alerts.
        case ExpiryWindow::expired:
        case ExpiryWindow::later:
            break;
        }
    }
    return buckets;
}

ExpiryPills::ExpiryPills(QWidget* parent)
    : QWidget(parent), m_pill30(new StatusPill(QStringLiteral("30d 0"), StatusTone::danger, QString(), this)),
      m_pill60(new StatusPill(QStringLiteral("60d 0"), StatusTone::warning, QString(), this)),
      m_pill90(new StatusPill(QStringLiteral("90d 0"), StatusTone::info, QString(), this)) {
    setObjectName(QStringLiteral("expiryPills"));
    m_pill30->setObjectName(QStringLiteral("expiry30Pill"));
    m_pill60->setObjectName(QStringLiteral("expiry60Pill"));
    m_pill90->setObjectName(QStringLiteral("expiry90Pill"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_pill30);
    row->addWidget(m_pill60);
    row->addWidget(m_pill90);
    row->addStretch(1);
}

void ExpiryPills::setBuckets(const ExpiryBuckets& buckets) {
    // Each text is rebuilt in full from its count, for example "30d 3".
    m_pill30->setText(QStringLiteral("30d %1").arg(buckets.within30));
    m_pill60->setText(QStringLiteral("60d %1").arg(buckets.within60));
    m_pill90->setText(QStringLiteral("90d %1").arg(buckets.within90));
}

} // namespace tallymed

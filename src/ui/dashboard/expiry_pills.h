#pragma once

#include "core/models/entities.h"
#include "core/util/clock.h"

#include <QWidget>

#include <vector>

namespace tallymed {

class StatusPill;

// How many expiring batches fall in each of the dashboard's three windows.
struct ExpiryBuckets {
    int within30 = 0; // days left from 0 (expires today) to 30
    int within60 = 0; // 31 to 60
    int within90 = 0; // 61 to 90
    bool operator==(const ExpiryBuckets&) const = default;
};

// Counts the dated alerts by the expiry windows of ui/kit/expiry_window.h; undated ones, expired
// ones (a list loaded before midnight) and those beyond 90 days count nowhere.
ExpiryBuckets countExpiryBuckets(const std::vector<StockAlert>& alerts, TimePoint now);

// The three pills at the bottom of the "Expiring Soon" card: "30d {n}" (danger), "60d {n}"
// (warning) and "90d {n}" (info).
class ExpiryPills : public QWidget {
    Q_OBJECT

public:
    explicit ExpiryPills(QWidget* parent = nullptr);

    void setBuckets(const ExpiryBuckets& buckets);
    StatusPill* pill30() const { return m_pill30; }
    StatusPill* pill60() const { return m_pill60; }
    StatusPill* pill90() const { return m_pill90; }

private:
    StatusPill* m_pill30;
    StatusPill* m_pill60;
    StatusPill* m_pill90;
};

} // namespace tallymed

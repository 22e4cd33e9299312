#include "sync_timer.h"

#include <QTimer>

namespace tallymed {

QtSyncTimer::QtSyncTimer() : m_timer(std::make_unique<QTimer>()) {
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] {
        // The callback may arm the timer again, which replaces m_fire: run a copy.
        const auto fire = m_fire;
        if (fire) {
            fire();
        }
    });
}

QtSyncTimer::~QtSyncTimer() = default;

void QtSyncTimer::start(std::chrono::milliseconds delay, std::function<void()> fire) {
    m_fire = std::move(fire);
    m_timer->start(delay);
}

void QtSyncTimer::stop() {
    m_timer->stop();
}

bool QtSyncTimer::isActive() const {
    return m_timer->isActive();
}

} // namespace tallymed

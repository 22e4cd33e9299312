#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace tallymed {

// The one-shot timer automatic cloud sync runs on. The program uses a QTimer; tests hand in one
// they fire themselves, so the 2 s and 30 s delays are checked without waiting for them.
class SyncTimer {
public:
    virtual ~SyncTimer() = default;
    // Arms the timer, replacing any earlier arming: `fire` runs once, from the event loop, after
    // `delay` unless `stop` comes first.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class QtSyncTimer final : public SyncTimer {
public:
    QtSyncTimer();
    ~QtSyncTimer() override;
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void stop() override;
    bool isActive() const override;

private:
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_fire;
};

} // namespace tallymed

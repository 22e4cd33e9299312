#pragma once

#include <chrono>

namespace tallymed {

// Microseconds since the Unix epoch: stored times and ids need microsecond precision.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// Every "now" and "today" of the system comes from a Clock so tests can fix the time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override {
        return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    }
    static const SystemClock& instance() {
        static const SystemClock clock;
        return clock;
    }
};

// A clock that stands still until told otherwise; `advance` moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start) : m_now(start) {}
    TimePoint now() const override { return m_now; }
    void set(TimePoint t) { m_now = t; }
    void advance(std::chrono::microseconds d) { m_now += d; }

private:
    TimePoint m_now;
};

} // namespace tallymed

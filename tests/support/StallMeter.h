// How long the event loop was kept from running: the longest gap between the
// ticks of a 1 ms timer while the meter is on. The window tests and the
// benchmarks measure responsiveness with it alike. Header only, over Qt Core.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace zemtest {

class TStallMeter {
public:
    // Each tick may also look at the window (a progress bar's value, say).
    explicit TStallMeter(std::function<void()> onTick = {}) : onTick_(std::move(onTick)) {
        ticks_.setInterval(1);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { Tick(); });
    }

    void Start() {
        longest_ = 0;
        last_ = 0;
        clock_.start();
        ticks_.start();
    }
    // The gap up to now counts too.
    void Stop() {
        Tick();
        ticks_.stop();
    }

    double LongestMs() const { return static_cast<double>(longest_) / 1e6; }
    // Since Start.
    qint64 ElapsedMs() const { return clock_.elapsed(); }
    double ElapsedSeconds() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

private:
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
        if (onTick_)
            onTick_();
    }

    std::function<void()> onTick_;
    QElapsedTimer clock_;
    QTimer ticks_;
    qint64 last_ = 0;    // ns since Start
    qint64 longest_ = 0; // ns
};

} // namespace zemtest

#pragma once

// Large values (a long program's analysis, its marks) take milliseconds to
// free. DropLater frees them on the thread pool, so that the window's thread
// never spends a turn on it. The value must need nothing of the window's
// thread to go: no widgets, no objects living there.

#include <QThreadPool>

#include <memory>
#include <utility>

namespace kiv::ui {

template <class T> void DropLater(T value) {
    if constexpr (requires { static_cast<bool>(value); }) {
        if (!value)
            return;
    } else if constexpr (requires { value.empty(); }) {
        if (value.empty())
            return;
    }
    // std::function needs a copyable callable; the value is moved into it once.
    auto held = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace kiv::ui

#pragma once
// The thread that runs the window event loop (or the headless driver's loop): synchronous
// commands and everything that touches windows run there.
#include <functional>

namespace ql {

class MainThread {
public:
    virtual ~MainThread() = default;
    // Runs fn on the main thread, after everything posted before it.
    virtual void post(std::function<void()> fn) = 0;
};

} // namespace ql

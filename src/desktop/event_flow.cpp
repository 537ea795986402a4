#include "desktop/event_flow.h"

namespace ql {

std::shared_ptr<EventFlow::Hold> EventFlow::acquire(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || queued_ == 0 || queued_ + bytes <= capacity_; });
    queued_ += bytes;
    return std::make_shared<Hold>(*this, bytes);
}

std::shared_ptr<EventFlow::Hold> EventFlow::count(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    queued_ += bytes;
    return std::make_shared<Hold>(*this, bytes);
}

void EventFlow::release(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        queued_ -= bytes;
    }
    room_.notify_all();
}

void EventFlow::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    room_.notify_all();
}

std::size_t EventFlow::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

} // namespace ql

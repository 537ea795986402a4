#include "core/responder.h"

namespace ql {

struct Responder::State {
    Deliver deliver;
    std::atomic<bool> done{false};

    // A call whose every holder let go without answering still gets an answer.
    ~State() {
        if (!done.exchange(true) && deliver) deliver(err("command ended without a reply"));
    }
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

bool Responder::answer(Result<Json> outcome) const {
    if (state_->done.exchange(true)) return false;
    auto deliver = std::move(state_->deliver);
    state_->deliver = nullptr;
    if (deliver) deliver(std::move(outcome));
    return true;
}

bool Responder::answered() const { return state_->done.load(); }

} // namespace ql

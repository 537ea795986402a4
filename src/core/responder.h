#pragma once
// The one-shot answer of a command call. Copies share one state; the first answer wins and every
// later one is ignored, so a call is answered exactly once from whichever thread finishes it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace ql {

class Responder {
public:
    using Deliver = std::function<void(Result<Json>)>;

    explicit Responder(Deliver deliver);

    // True when this was the answer; false when the call had been answered already.
    bool answer(Result<Json> outcome) const;
    bool reply(Json value) const { return answer(std::move(value)); }
    bool reject(std::string text) const { return answer(err(std::move(text))); }
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ql

#pragma once
// The GTK clipboard (the X11 or Wayland CLIPBOARD selection) as a Clipboard. Built only into the
// desktop program; the reads run on the thread of GTK's default main context, which must run.
#include <chrono>
#include <memory>

#include "platform/clipboard.h"

namespace ql {

// A read that gets no answer within `wait` fails like an empty clipboard.
std::shared_ptr<Clipboard> make_gtk_clipboard(std::chrono::milliseconds wait = std::chrono::seconds(5));

} // namespace ql

#pragma once
// The windows of the desktop shell, as the commands see them. Every call must be made on the
// main thread (the one that runs the window event loop). The headless driver has no windows and
// places no WindowHost.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql {

struct WindowSpec {
    std::string label;
    std::string page; // path and query under the app's origin, e.g. "index.html?sftp=a%20b"
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual bool exists(std::string_view label) = 0;
    // Leaves the minimized state, focuses and raises; failures are ignored.
    virtual void raise(std::string_view label) = 0;
    // Refused when the label is taken.
    virtual Result<void> open(const WindowSpec& spec) = 0;
    virtual std::vector<std::string> labels() = 0;
    // Destroys at once, without a close request.
    virtual void destroy(std::string_view label) = 0;
    // Lays 32 x 32 RGBA pixels over the window's icon and asks for attention; nullopt removes it.
    virtual Result<void> set_icon_overlay(std::string_view label, std::optional<std::span<const std::uint8_t>> rgba) = 0;
};

} // namespace ql

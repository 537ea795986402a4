#pragma once
// Whether the web views would draw with a GL that runs on the CPU. Its own seam, so that the
// first-paint benchmark's bare window decides as the program does.
#include <string_view>

namespace ql::webview {

// A GL renderer's name that stands for drawing on the CPU (llvmpipe, SwiftShader…).
bool is_software_renderer(std::string_view renderer);
// Asked once: without a GPU device, software; else of a GL context on a window that is never
// shown. No GL at all counts as software.
// GTK must be initialised.
bool gl_is_software();

} // namespace ql::webview

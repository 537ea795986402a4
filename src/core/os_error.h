#pragma once
#include <string>

namespace ql {

// "{description} (os error {n})", the form every file and process error text uses.
std::string os_error_text(int error_number);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

} // namespace ql

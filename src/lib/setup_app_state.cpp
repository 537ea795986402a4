#include "lib/app.h"

namespace ql {

void setup_app_state(App&) {}

} // namespace ql

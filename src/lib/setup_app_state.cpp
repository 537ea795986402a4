/*
 * Fills the App with the shared services that command bodies fetch by type, so it runs before any
 * dispatch.
 */
#include <malloc.h>

#include "desktop/start_folder.h"
#include "lib/app.h"
#include "session/session_manager.h"
#include "sftp/sftp_manager.h"
#include "usage/usage_cache.h"

namespace ql {

void setup_app_state(App& app) {
    app.place(std::make_shared<SessionManager>());
    app.place(std::make_shared<InitialFolder>());
    app.place(std::make_shared<SftpManager>());
    app.place(std::make_shared<UsageCache>());
}

// Setting this also stops glibc raising the threshold itself, so freed blocks from 1 MiB are
// unmapped.
void return_large_buffers_when_freed() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

} // namespace ql

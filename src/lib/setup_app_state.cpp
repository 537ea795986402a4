#include "lib/app.h"
#include "session/session_manager.h"
#include "sftp/sftp_manager.h"

namespace ql {

void setup_app_state(App& app) {
    app.place(std::make_shared<SessionManager>());
    app.place(std::make_shared<SftpManager>());
}

} // namespace ql

#include "paste/remote_paste.h"

namespace ql {

Task<Result<std::string>> upload_paste_file(ConnectParams, std::vector<std::uint8_t>, std::string, std::string) {
    co_return err("pastes to a server are not available in this build");
}

Task<Result<std::uint32_t>> clear_remote_paste_folder(ConnectParams) {
    co_return err("pastes to a server are not available in this build");
}

} // namespace ql

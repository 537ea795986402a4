#pragma once
// The paste folder of a server: `.quorlane/pastes` under its SFTP start folder, reached over a
// connection of the call's own that is released when the call ends, or (for a server that is not
// saved) over the live connection of its terminal session.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "records/connect_params.h"
#include "ssh/live_registry.h"

namespace ql {

inline constexpr const char* kRemotePasteFolder = ".quorlane/pastes";

// Writes one file into the folder (made level by level, each create's outcome ignored) and
// returns its remote path.
Task<Result<std::string>> upload_paste_file(ConnectParams params, std::vector<std::uint8_t> bytes,
                                            std::string relative_folder, std::string name);
Task<Result<std::string>> upload_paste_file(LiveConnection live, std::vector<std::uint8_t> bytes,
                                            std::string relative_folder, std::string name);

// Removes the files of the folder (not its folders); a folder that cannot be listed counts 0.
Task<Result<std::uint32_t>> clear_remote_paste_folder(ConnectParams params);

} // namespace ql

#pragma once
// The paste folder of a server: `.quorlane/pastes` under its SFTP start folder, reached over a
// connection of the call's own that is released when the call ends, or (for a server that is not
// saved) over the live connection of its terminal session. Pastes are the user's alone: the
// folders this makes are 0700 and each file is 0600 from its creation, whatever the server's
// umask. A file goes to a draft that takes its place whole (remote_draft.h), and what earlier
// uploads to the server left behind is settled before it (remote_temporaries.h).
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "records/connect_params.h"
#include "ssh/live_registry.h"

namespace ql {

inline constexpr const char* kRemotePasteFolder = ".quorlane/pastes";
inline constexpr std::uint32_t kPasteFolderMode = 0700;
inline constexpr std::uint32_t kPasteFileMode = 0600;

// Writes one file into the folder (made level by level, each create's outcome ignored) and
// returns its remote path.
Task<Result<std::string>> upload_paste_file(ConnectParams params, std::vector<std::uint8_t> bytes,
                                            std::string relative_folder, std::string name);
Task<Result<std::string>> upload_paste_file(LiveConnection live, std::string server_id, std::vector<std::uint8_t> bytes,
                                            std::string relative_folder, std::string name);

// Removes the files of the folder (not its folders); a folder that cannot be listed counts 0.
Task<Result<std::uint32_t>> clear_remote_paste_folder(ConnectParams params);

} // namespace ql

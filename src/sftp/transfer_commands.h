#pragma once
// The SFTP window's transfer commands: sftp_upload (a file, or a folder walked on the blocking
// pool) and sftp_download (a file, or a remote tree walked first). A folder's files run several
// at a time (transfer_window.h), their events in file order; a failed file is counted and the
// batch goes on. Both reply null when every file went; the window counts them by their events.
//
// A remote tree is walked at most kTreeDepthLimit folders deep and kTreeEntryLimit entries in
// all, whatever the server lists: past either bound the download fails ("read_dir failed: Limit
// exceeded: …") before any file is sent, and the folders made so far stay.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_manager.h"

namespace ql {

inline constexpr std::size_t kTreeDepthLimit = 256;
// Below a single folder's bound: a tree's entries are all held before its first file is sent.
inline constexpr std::size_t kTreeEntryLimit = 100000;

// One file found below a local folder.
struct WalkEntry {
    std::filesystem::path full;
    std::string relative; // "/"-separated, below the walked folder
    std::uint64_t size = 0;
};

// The files below root, depth first (a folder's files before its subfolders', the subfolder
// found last walked first); links are skipped. Blocking. Errors: "read_dir {}: {}".
Result<std::vector<WalkEntry>> walk_local_dir(const std::filesystem::path& root);

// What a name a server listed becomes below the chosen folder. ":" and "\" are ordinary
// characters here. Skipped: "", ".", "..", a name holding "/". Refused, as a failed file: a name
// holding a control character (NUL would cut the name short on its way to the system).
enum class EntryName { Take, Skip, Refuse };
EntryName classify_remote_entry_name(std::string_view name);

// "{n} file(s) failed — {last}"
std::string batch_failure_text(std::uint32_t failed, std::string_view last);

Task<Result<Json>> sftp_upload_command(Args args, CommandContext& ctx, SftpManager& sftp);
Task<Result<Json>> sftp_download_command(Args args, CommandContext& ctx, SftpManager& sftp);

} // namespace ql

/*
 * Adds the hosts of the user's SSH client configuration to the saved servers. The client file is
 * read and parsed first; then, under the configuration lock, new names are counted against the
 * limit, built into servers and saved in one write.
 */
#include <cstdlib>
#include <set>
#include <sys/stat.h>

#include "core/unicode.h"
#include "core/uuid.h"
#include "fs/config_lock.h"
#include "fs/text_file.h"
#include "platform/known_folders.h"
#include "store/config_commands.h"
#include "store/config_file.h"
#include "store/ssh_client_config.h"

namespace ql {

namespace {

// The user of a block without a User line: $USERNAME, else $USER, else "root".
std::string default_user() {
    // A variable that is unset or not valid UTF-8 is passed over for the next one.
    for (const char* name : {"USERNAME", "USER"})
        if (const char* value = std::getenv(name); value && is_valid_utf8(value)) return value;
    return "root";
}

Server server_from_block(const HostBlock& block, const std::filesystem::path& profile) {
    Server s;
    s.id = uuid_v4();
    s.kind = "ssh";
    s.name = block.name;
    s.folder = "SSH config";
    // A block named "web" without a host name connects to "web" itself.
    s.host = block.host_name.empty() ? block.name : block.host_name;
    s.port = block.port;
    s.user = block.user.empty() ? default_user() : block.user;
    s.auth = block.identity_file ? "key" : "agent";
    if (block.identity_file) s.keyRef = expand_identity_file(*block.identity_file, profile);
    s.term = default_term();
    s.applyQuorPreset = true;
    return s;
}

} // namespace

Result<Json> import_ssh_config_command(const Args&, CommandContext&) {
    const auto profile = profile_dir();
    if (!profile) return err("no home dir");
    const auto path = *profile / ".ssh" / "config";
    struct stat st;
    // A path that cannot be examined counts as nothing to import, not as an error.
    if (::stat(path.c_str(), &st) != 0) return Json(0);
    auto text = read_text_file(path);
    if (!text) return err("read config: " + text.error());
    if (!text->has_value()) return Json(0);
    const auto blocks = parse_ssh_client_config(**text);

    // Held until the return, so no other holder of the lock can change the file between this load
    // and the save.
    auto held = lock_config();
    Config config = TRY(load_config_file());
    // Taken before anything is added, so a second import of the same file finds its names here and
    // adds none.
    std::set<std::string> saved_names;
    for (const auto& s : config.servers) saved_names.insert(s.name);
    std::uint32_t added = 0;
    std::size_t total = config.servers.size();
    // Only counts: 9999 saved servers and 2 new blocks make 10001, which is refused. A file
    // already over the limit passes when nothing is new.
    for (const auto& block : blocks) {
        if (block.name.empty() || saved_names.count(block.name)) continue;
        ++total;
        ++added;
    }
    // Refused whole, before a server is built: the saved configuration stays as it was.
    if (added > 0 && total > kMaxImportedServers) return err(too_many_servers_text(total));
    // The skip test must stay the same as in the counting loop, or the limit check and the
    // returned count would no longer match what is added.
    for (const auto& block : blocks) {
        if (block.name.empty() || saved_names.count(block.name)) continue;
        config.servers.push_back(server_from_block(block, *profile));
    }
    // With nothing new the file is not rewritten.
    if (added > 0) TRY(save_config_file(config));
    return Json(added);
}

} // namespace ql

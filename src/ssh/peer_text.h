#pragma once
// Text that may come from a peer (a server's disconnect message, anything the SSH library copies
// from the wire) must never carry the tag with which the UI recognises a changed host key:
// a hostile server could otherwise make the UI offer to forget another host's key.
#include <string>
#include <string_view>

namespace ql {

// The text with every occurrence of the changed-host-key tag (in any letter case) defused.
std::string peer_text(std::string_view text);

} // namespace ql

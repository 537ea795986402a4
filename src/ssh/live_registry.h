#pragma once
// The connections of open terminal sessions, by saved-server id, so that other features can
// open channels on a live connection instead of connecting again. Only weak references are kept:
// the sessions own their connections, and an entry whose connection has gone is pruned at the
// next registration or lookup.
#include <memory>
#include <string>
#include <string_view>

#include "ssh/connect_chain.h"

namespace ql {

// The shared holder of a session's connection (the target with the jump hosts that carry it).
using LiveConnection = std::shared_ptr<ChainConnection>;

void register_live_connection(std::string_view server_id, const LiveConnection& connection);

// The connection of the oldest live entry of that id (compared byte for byte), or null.
LiveConnection find_live_connection(std::string_view server_id);

} // namespace ql

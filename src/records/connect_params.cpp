/*
 * Reads the arguments of one SSH connect from parsed JSON and wipes their two secrets on
 * destruction.
 */
#include "records/connect_params.h"

#include "core/wipe.h"
#include "records/record_specs.h"

namespace ql {

ConnectParams::~ConnectParams() {
    if (password) wipe_string(*password);
    if (passphrase) wipe_string(*passphrase);
}

Result<ConnectParams> connect_params_from_value(const Json& value) {
    return record::record_from_value<ConnectParams>(value);
}

} // namespace ql

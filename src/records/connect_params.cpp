#include "records/connect_params.h"

#include "records/record_specs.h"

namespace ql {

Result<ConnectParams> connect_params_from_value(const Json& value) {
    return record::record_from_value<ConnectParams>(value);
}

} // namespace ql

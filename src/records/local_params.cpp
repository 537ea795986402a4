/*
 * Reads local shell arguments through the record reader for parsed JSON.
 */
#include "records/local_params.h"

#include "records/record_specs.h"

namespace ql {

Result<LocalParams> local_params_from_value(const Json& value) { return record::record_from_value<LocalParams>(value); }

} // namespace ql

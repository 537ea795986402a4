/*
 * Reads a list of forwards from parsed JSON through the list codec.
 */
#include "records/forward.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<std::vector<Forward>> forward_from_value(const Json& value) { return Codec<std::vector<Forward>>::value(value); }

} // namespace ql

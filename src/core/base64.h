#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Appends to out; the hot path of terminal output.
void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Strict decode: canonical padding, no characters outside the alphabet (no white space), zero
// trailing bits. Errors: "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}.", "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
Result<void> base64_decode_append(std::string_view text, std::vector<std::uint8_t>& out);

} // namespace ql

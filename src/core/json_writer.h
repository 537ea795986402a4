#pragma once
// Compact JSON text written straight into a caller's buffer: no white space, the record writers'
// escaping and number forms. Writing into memory cannot fail, so nothing here returns a Result.
#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

// A JSON string: \" and \\, \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case hex);
// every other byte (the slash, 0x7F, UTF-8 sequences) copied unchanged.
void json_write_string(std::string& out, std::string_view text);
void json_write_u64(std::string& out, std::uint64_t value);
void json_write_bool(std::string& out, bool value);
// Shortest decimal that reads back to the same 32-bit value (never widened first); null when
// not finite. Plain notation for decimal exponents -6..12 ("1.0", "0.000001"), else "1e+13".
void json_write_f32(std::string& out, float value);
// The same rule for a 64-bit value.
void json_write_f64(std::string& out, double value);

// Shortest round-trip text of a float in the notation above (no null handling).
std::string json_float_text(float value);
std::string json_float_text(double value);

// One object being written: '{' on construction, the field prefix (a comma unless first, the key,
// a colon) per field, '}' on end().
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out);
    // Writes the prefix of the next field and returns the buffer for its value.
    std::string& field(std::string_view key);
    void end();
    std::string& out() { return out_; }

private:
    std::string& out_;
    bool first_ = true;
};

} // namespace ql

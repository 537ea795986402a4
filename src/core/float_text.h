/*
 * Formats a finite floating-point value by taking the shortest digits from to_chars in scientific
 * form, splitting off sign and exponent, and placing the decimal point by hand. The caller's range
 * lo..hi thus alone decides between plain and exponent notation.
 */
#pragma once
// Shortest round-trip decimal text of floating-point values.
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ql {

// Lays out the shortest digits (those that read back to the same value) of a finite value:
// plain for decimal exponents lo..hi, else d.ddde±x.
template <class F>
std::string shortest_decimal(F value, int lo, int hi) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    // to_chars pads the exponent and signs it, as in "e+03"; atoi reads that as 3.
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    std::string digits;
    for (const char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    if (exponent >= lo && exponent <= hi) {
        if (exponent < 0) {
            out += "0.";
            // 0.00123 arrives as digits 123 with exponent -3: "0.", two zeros, then the digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            // 1500 has digits 15 and exponent 3, so two zeros fill four integer places: "1500.0".
            // With 12.5 the point falls inside the digits instead.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out.push_back('.');
                out += digits.substr(int_len);
            }
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

} // namespace ql

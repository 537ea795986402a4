/*
 * Picks a price set by looking for a family name inside the lower-cased model name, and multiplies
 * usage counts by those prices.
 */
#include "usage/model_prices.h"

#include <string>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ql {
namespace {

// Turns prices per million into prices per single unit, so 15 becomes 0.000015 and usage_cost
// needs no further scaling.
constexpr ModelPrices per_million(double in, double out, double write, double read) {
    return {in / 1'000'000.0, out / 1'000'000.0, write / 1'000'000.0, read / 1'000'000.0};
}

constexpr ModelPrices kOpus = per_million(15, 75, 18.75, 1.5);
constexpr ModelPrices kHaiku = per_million(0.8, 4, 1.0, 0.08);
constexpr ModelPrices kSonnet = per_million(3, 15, 3.75, 0.3);

std::string lower_case(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out;
    // Plain ASCII is mapped by hand and skips ICU. The other path uses the root locale, so the
    // result doesn't depend on the user's language.
    if (ascii) {
        out.reserve(text.size());
        for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    // Non-ASCII names can still spell a family after mapping (the Kelvin sign lower-cases to "k").
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

} // namespace

ModelPrices model_prices(std::string_view model) {
    const std::string name = lower_case(model);
    // The order decides when a name holds both words: "opus" wins. Unknown and empty names get the
    // Sonnet prices.
    if (name.find("opus") != std::string::npos) return kOpus;
    if (name.find("haiku") != std::string::npos) return kHaiku;
    return kSonnet;
}

double usage_cost(const UsageCounts& c, const ModelPrices& p) {
    // With the Sonnet prices, 1,000,000 input, 200,000 output and 1,000,000 cache-read units cost
    // about 3 + 3 + 0.3 = 6.3.
    return ((static_cast<double>(c.input) * p.input + static_cast<double>(c.output) * p.output) +
            static_cast<double>(c.cache_write) * p.cache_write) +
           static_cast<double>(c.cache_read) * p.cache_read;
}

} // namespace ql

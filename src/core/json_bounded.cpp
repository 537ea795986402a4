#include "core/json_bounded.h"

namespace ql {
namespace {

// The library's own tree builder, with a count of the open arrays and objects.
class BoundedSax {
public:
    BoundedSax(Json& root, int max_depth) : dom_(root, false), left_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return --left_ >= 0 && dom_.start_object(n); }
    bool end_object() { return ++left_, dom_.end_object(); }
    bool start_array(std::size_t n) { return --left_ >= 0 && dom_.start_array(n); }
    bool end_array() { return ++left_, dom_.end_array(); }
    template <class E>
    bool parse_error(std::size_t position, const std::string& token, const E& e) {
        return dom_.parse_error(position, token, e);
    }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int left_;
};

} // namespace

std::optional<Json> json_parse_bounded(std::string_view text, int max_depth) {
    Json root;
    BoundedSax sax(root, max_depth);
    if (!Json::sax_parse(text, &sax)) return std::nullopt;
    return root;
}

} // namespace ql

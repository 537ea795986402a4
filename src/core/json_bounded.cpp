/*
 * Builds Json trees from text in two ways, both refusing nesting beyond a limit.
 * json_parse_bounded lets the library parse and counts levels between its events and its tree
 * builder. json_parse_secret descends through a JsonTextReader instead, so that each string can be
 * moved into the tree and wiped if a later part of the text fails.
 */
#include "core/json_bounded.h"

#include "core/json_text_reader.h"
#include "core/wipe.h"

namespace ql {
namespace {

// The library's own tree builder, with a count of the open arrays and objects.
class BoundedSax {
public:
    // The false makes the tree builder report a syntax error by its return value instead of
    // throwing.
    BoundedSax(Json& root, int max_depth) : dom_(root, false), left_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    // The level is taken before the builder sees the bracket, and a false return stops the parse.
    // With max_depth 1, "[" brings left_ to 0 and passes, while the second bracket of "[[" brings
    // it to -1.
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

// One value at the reader's place; strings move into the tree without a copy.
Result<Json> read_value(JsonTextReader& reader) {
    // Recursion ends at the reader's limit, since begin_object and begin_array fail once no level
    // is left.
    const auto next = reader.peek();
    if (!next) return err("EOF");
    switch (*next) {
    case '{': {
        TRY(reader.begin_object());
        Json object = Json::object();
        ScopedJsonWipe wipe_on_failure(object);
        for (bool first = true; TRY(reader.object_next(first));) {
            std::string key = TRY(reader.read_key());
            TRY(reader.read_colon());
            Json value = TRY(read_value(reader));
            // A new key yields a null slot, on which the wipe does nothing. A repeated key yields
            // the slot already filled, which keeps its first place in the order.
            auto& slot = object[key];
            wipe_json_texts(slot); // a repeated key: the later value wins, as with the library's parser
            slot = std::move(value);
        }
        // The move leaves object null, so the guard that runs at scope end cannot wipe the value
        // being returned.
        Json done = std::move(object);
        return done;
    }
    case '[': {
        TRY(reader.begin_array());
        Json array = Json::array();
        ScopedJsonWipe wipe_on_failure(array);
        for (bool first = true; TRY(reader.array_next(first));) array.push_back(TRY(read_value(reader)));
        Json done = std::move(array);
        return done;
    }
    case '"': {
        std::string text = TRY(reader.read_string());
        Json value(std::move(text));
        wipe_bytes(text.data(), text.capacity()); // a short text's bytes stay in its own buffer
        return value;
    }
    case 't':
    case 'f': return Json(TRY(reader.read_bool()));
    case 'n': TRY(reader.read_null()); return Json(nullptr);
    default: {
        const JsonNumber n = TRY(reader.read_number());
        switch (n.kind) {
        case JsonNumber::Kind::Unsigned: return Json(n.u);
        case JsonNumber::Kind::Negative: return Json(n.i);
        case JsonNumber::Kind::Float: return Json(n.f);
        }
        return Json(n.f);
    }
    }
}

} // namespace

void wipe_json_texts(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // The whole capacity is wiped, as bytes of an earlier, longer text may lie beyond the
        // current size.
        wipe_bytes(text.data(), text.capacity());
        text.clear();
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_json_texts(item);
    }
}

std::optional<Json> json_parse_secret(std::string_view text) {
    JsonTextReader reader(text, kJsonMaxNesting);
    auto value = read_value(reader);
    if (!value) return std::nullopt;
    // The value is complete here and no guard covers it any more, so text such as "a" followed by
    // x needs this wipe by hand.
    if (!reader.expect_end()) {
        wipe_json_texts(*value);
        return std::nullopt;
    }
    return std::move(*value);
}

std::optional<Json> json_parse_bounded(std::string_view text, int max_depth) {
    Json root;
    BoundedSax sax(root, max_depth);
    if (!Json::sax_parse(text, &sax)) return std::nullopt;
    return root;
}

} // namespace ql

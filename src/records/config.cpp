/*
 * Turns servers.toml text into a Config and back, and writes a Config as JSON. Reading tries the
 * program's own layout first and otherwise goes through the nesting guard, toml++ and the record
 * conversion, whose errors are rendered against the text. Writing appends everything to one string
 * through TomlEmitter. The two sides are tied: the first way of reading is accepted only if the
 * writer reproduces the input byte for byte.
 */
#include "records/config.h"

#include "core/unicode.h"
#include "records/record_specs.h"
#include "records/toml_writer.h"

namespace ql {

Config default_config() { return Config{}; }

TomlResult<Config> config_from_toml_table(const toml::table& root) {
    return record::toml_table_form<Config>(toml_ordered_entries(root));
}

Result<Config> config_from_toml_text(std::string_view text) {
    // The writer puts no byte order mark, so one left in place would make the comparison below
    // fail even for otherwise identical text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // A file this program wrote reads without the general reader: its record written again gives
    // the same text, which the general reader reads as that record (saving and loading round-trip).
    if (auto written = config_from_written_toml(text)) {
        // One added comment or a changed space makes the texts differ, and then the general reader
        // decides what the file means.
        auto again = config_to_toml_text(*written);
        if (again && *again == text) return std::move(*written);
    }
    // Has to run before toml::parse, so that text the guard rejects never reaches the parser.
    if (auto deep = toml_nesting_guard(text)) return err(render_toml_error(*deep, text));
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        TomlError error{std::string(e.description()), std::nullopt, {}};
        // The parser's error is used as a single point, so start and end of the span are equal.
        // Lines count from 1; a line of 0 means no position, and the span stays unset.
        if (b.line > 0) error.span = TomlSpan{b.line, b.column, b.line, b.column};
        return err(render_toml_error(error, text));
    }
    auto config = config_from_toml_table(root);
    if (!config) return err(render_toml_error(config.error(), text));
    return std::move(*config);
}

void serialize_config(const Config& config, std::string& out) { record::write_record_json(out, config); }

namespace {

// Writes servers.toml text in its fixed layout; remembers the first text that is not UTF-8.
class TomlEmitter {
public:
    explicit TomlEmitter(std::string& out) : out_(out) {}

    void header(std::string_view name) {
        out_ += "\n";
        out_ += name;
        out_ += "\n";
    }
    void key(std::string_view key) {
        toml_write_key(out_, key);
        out_ += " = ";
    }
    void text(std::string_view key_name, std::string_view value) {
        key(key_name);
        string(value);
        out_ += "\n";
    }
    void optional_text(std::string_view key_name, const std::optional<std::string>& value) {
        if (value) text(key_name, *value);
    }
    void integer(std::string_view key_name, std::uint64_t value) {
        key(key_name);
        out_ += std::to_string(value);
        out_ += "\n";
    }
    void boolean(std::string_view key_name, bool value) {
        key(key_name);
        out_ += value ? "true\n" : "false\n";
    }
    void float32(std::string_view key_name, float value) {
        key(key_name);
        out_ += toml_float_text(value);
        out_ += "\n";
    }
    void text_list(std::string_view key_name, const std::vector<std::string>& list) {
        key(key_name);
        // An empty list gives `[]` and a single item stays on the key's line. From two items on,
        // each gets its own line and a comma, the last one included.
        if (list.size() < 2) {
            out_ += "[";
            if (!list.empty()) string(list.front());
            out_ += "]\n";
            return;
        }
        out_ += "[\n";
        for (const auto& item : list) {
            out_ += "    ";
            string(item);
            out_ += ",\n";
        }
        out_ += "]\n";
    }
    void empty_list(std::string_view key_name) {
        key(key_name);
        out_ += "[]\n";
    }
    void map_entry(std::string_view key_name, std::string_view value) {
        // Map keys come from the config, unlike the fixed names the other calls pass, so the key
        // needs its own check; text() checks only the value.
        check(key_name);
        text(key_name, value);
    }

    bool ok() const { return ok_; }

private:
    void check(std::string_view value) {
        if (ok_ && !is_valid_utf8(value)) ok_ = false;
    }
    void string(std::string_view value) {
        check(value);
        toml_write_string(out_, value);
    }

    std::string& out_;
    bool ok_ = true;
};

// Keybinds must stay last: a sub-table header ends the plain keys of [settings], and a setting
// written after it would be read as a keybind.
void emit_settings(TomlEmitter& e, const Settings& s) {
    e.header("[settings]");
    e.text("theme", s.theme);
    e.text("font", s.font);
    e.integer("fontSize", s.fontSize);
    e.integer("scrollback", s.scrollback);
    e.text("cursorStyle", s.cursorStyle);
    e.boolean("cursorBlink", s.cursorBlink);
    e.boolean("copyOnSelect", s.copyOnSelect);
    e.float32("lineHeight", s.lineHeight);
    e.integer("termPadBottom", s.termPadBottom);
    e.text("rightClick", s.rightClick);
    e.text("defaultShell", s.defaultShell);
    e.boolean("restoreSessions", s.restoreSessions);
    e.text("startupMode", s.startupMode);
    e.text_list("pinnedServers", s.pinnedServers);
    e.boolean("autoReconnect", s.autoReconnect);
    e.boolean("visualBell", s.visualBell);
    e.boolean("agentDetect", s.agentDetect);
    e.boolean("notifyEnabled", s.notifyEnabled);
    e.boolean("notifyAgentsOnly", s.notifyAgentsOnly);
    e.boolean("pasteUpload", s.pasteUpload);
    e.text("webhookUrl", s.webhookUrl);
    e.integer("webhookDelayMin", s.webhookDelayMin);
    e.integer("webhookRepeatMin", s.webhookRepeatMin);
    e.boolean("remoteUsage", s.remoteUsage);
    e.boolean("quickApprove", s.quickApprove);
    e.header("[settings.keybinds]");
    for (const auto& [action, keys] : s.keybinds) e.map_entry(action, keys); // sorted: stable bytes
}

// Optional fields without a value are left out altogether, since TOML has no null.
void emit_server(TomlEmitter& e, const Server& s) {
    e.header("[[servers]]");
    e.text("id", s.id);
    e.text("kind", s.kind);
    e.text("name", s.name);
    e.optional_text("folder", s.folder);
    e.optional_text("path", s.path);
    e.text("host", s.host);
    e.integer("port", s.port);
    e.text("user", s.user);
    e.text("auth", s.auth);
    e.optional_text("keyRef", s.keyRef);
    e.optional_text("jump", s.jump);
    e.text("term", s.term);
    e.optional_text("startup", s.startup);
    e.optional_text("cwd", s.cwd);
    e.boolean("applyQuorPreset", s.applyQuorPreset);
    // An empty list is a plain key and has to stand among the server's own keys, before any
    // [[servers.forwards]] header. The loop below then writes nothing, so forwards is never
    // defined twice.
    if (s.forwards.empty()) e.empty_list("forwards");
    e.optional_text("color", s.color);
    e.text_list("tags", s.tags);
    // A non-empty list becomes an array of tables after the server's own keys.
    for (const Forward& f : s.forwards) {
        e.header("[[servers.forwards]]");
        e.integer("localPort", f.localPort);
        e.text("remoteHost", f.remoteHost);
        e.integer("remotePort", f.remotePort);
    }
}

} // namespace

Result<std::string> config_to_toml_text(const Config& config) {
    std::string out;
    // Only a starting capacity: ten servers reserve 1024 + 3200 = 4224 bytes, and longer output
    // makes the string grow.
    out.reserve(1024 + config.servers.size() * 320);
    TomlEmitter e(out);
    // Top-level keys must precede the first table header; after [settings] they would belong to
    // that table. Lists with content follow later as arrays of tables.
    e.integer("version", config.version);
    if (config.folders.empty()) e.empty_list("folders");
    if (config.servers.empty()) e.empty_list("servers");
    if (config.snippets.empty()) e.empty_list("snippets");
    emit_settings(e, config.settings);
    for (const Folder& f : config.folders) {
        e.header("[[folders]]");
        e.text("name", f.name);
    }
    for (const Server& s : config.servers) emit_server(e, s);
    for (const Snippet& s : config.snippets) {
        e.header("[[snippets]]");
        e.text("id", s.id);
        e.text("name", s.name);
        e.text("body", s.body);
        e.boolean("sendEnter", s.sendEnter);
    }
    // The emitter keeps writing after a bad text and only clears its flag, so this test must come
    // before the output is returned. One invalid string discards the whole text.
    if (!e.ok()) return err("a text is not valid UTF-8");
    return out;
}

} // namespace ql

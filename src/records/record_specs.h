/*
 * Maps the keys of the stored and passed records to struct members, one Spec per record, so the
 * engine in record_engine.h can read and write them without code per type. Callers such as
 * server_from_value name only the type, and the engine finds its table here. A field's nature
 * tells how a missing key is treated: Required ones fail the read, Optional ones stay empty, and
 * those with no nature keep the default of the struct. The tables are compile-time constants,
 * which lets the checks at the end compare their lengths during the build.
 */
#pragma once
// The field tables of the records (private to src/records): keys in declared order, which is the
// write order and the element order of the array form. The array form's length is its table's.
#include "records/bundle.h"
#include "records/config.h"
#include "records/connect_params.h"
#include "records/local_params.h"
#include "records/record_engine.h"

namespace ql::record {

// All three keys are required, so a forward cannot be given in part. By position, [8080,"db",5432]
// is localPort 8080, remoteHost "db" and remotePort 5432.
template <>
struct Spec<Forward> {
    static constexpr std::string_view expected = "struct Forward";
    // The member pointer is checked by the compiler, the key text is not. Renaming a member is
    // free as long as the quoted key stays; changing the key makes stored data under the old one
    // unreadable for that field.
    static constexpr auto fields = std::make_tuple(
        field("localPort", &Forward::localPort, Nature::Required),
        field("remoteHost", &Forward::remoteHost, Nature::Required),
        field("remotePort", &Forward::remotePort, Nature::Required));
};

// {"name":"a"} is a complete server: kind "ssh", port 22, auth "key" and term "xterm-256color"
// come from the initialisers in the struct. The fields marked Optional are exactly the
// std::optional members, and the two must be changed together.
template <>
struct Spec<Server> {
    static constexpr std::string_view expected = "struct Server";
    // Positions count from 0 and are what server_field_name returns: "id" is 0, "name" is 2,
    // "tags" is 17. Inserting an entry in the middle shifts the index of those after it.
    static constexpr auto fields = std::make_tuple(
        field("id", &Server::id),
        field("kind", &Server::kind),
        field("name", &Server::name, Nature::Required),
        field("folder", &Server::folder, Nature::Optional),
        field("path", &Server::path, Nature::Optional),
        field("host", &Server::host),
        field("port", &Server::port),
        field("user", &Server::user),
        field("auth", &Server::auth),
        field("keyRef", &Server::keyRef, Nature::Optional),
        field("jump", &Server::jump, Nature::Optional),
        field("term", &Server::term),
        field("startup", &Server::startup, Nature::Optional),
        field("cwd", &Server::cwd, Nature::Optional),
        field("applyQuorPreset", &Server::applyQuorPreset),
        field("forwards", &Server::forwards),
        field("color", &Server::color, Nature::Optional),
        field("tags", &Server::tags));
};

// A single required key still needs a table, since the engine works from a tuple; the array form
// is a list of one element, as in ["work"].
template <>
struct Spec<Folder> {
    static constexpr std::string_view expected = "struct Folder";
    static constexpr auto fields = std::make_tuple(field("name", &Folder::name, Nature::Required));
};

// A snippet without id and sendEnter is accepted: {"name":"ls","body":"ls -la"} reads with id ""
// and sendEnter false.
template <>
struct Spec<Snippet> {
    static constexpr std::string_view expected = "struct Snippet";
    static constexpr auto fields = std::make_tuple(
        field("id", &Snippet::id),
        field("name", &Snippet::name, Nature::Required),
        field("body", &Snippet::body, Nature::Required),
        field("sendEnter", &Snippet::sendEnter));
};

// No key carries a nature, so an empty object reads as default_settings() and a file that lacks a
// newer key still loads. A new key belongs at the end: put earlier, it would move the positions
// that the array form relies on.
template <>
struct Spec<Settings> {
    static constexpr std::string_view expected = "struct Settings";
    static constexpr auto fields = std::make_tuple(
        field("theme", &Settings::theme),
        field("font", &Settings::font),
        field("fontSize", &Settings::fontSize),
        field("scrollback", &Settings::scrollback),
        field("cursorStyle", &Settings::cursorStyle),
        field("cursorBlink", &Settings::cursorBlink),
        field("copyOnSelect", &Settings::copyOnSelect),
        field("lineHeight", &Settings::lineHeight),
        field("termPadBottom", &Settings::termPadBottom),
        field("rightClick", &Settings::rightClick),
        field("defaultShell", &Settings::defaultShell),
        field("restoreSessions", &Settings::restoreSessions),
        field("startupMode", &Settings::startupMode),
        field("pinnedServers", &Settings::pinnedServers),
        field("keybinds", &Settings::keybinds),
        field("autoReconnect", &Settings::autoReconnect),
        field("visualBell", &Settings::visualBell),
        field("agentDetect", &Settings::agentDetect),
        field("notifyEnabled", &Settings::notifyEnabled),
        field("notifyAgentsOnly", &Settings::notifyAgentsOnly),
        field("pasteUpload", &Settings::pasteUpload),
        field("webhookUrl", &Settings::webhookUrl),
        field("webhookDelayMin", &Settings::webhookDelayMin),
        field("webhookRepeatMin", &Settings::webhookRepeatMin),
        field("remoteUsage", &Settings::remoteUsage),
        field("quickApprove", &Settings::quickApprove));
};

// None of the five keys is required, so a config that lacks whole sections is still read. The
// order here also puts version and settings ahead of the lists when the record is written.
template <>
struct Spec<Config> {
    static constexpr std::string_view expected = "struct Config";
    static constexpr auto fields = std::make_tuple(
        field("version", &Config::version),
        field("settings", &Config::settings),
        field("folders", &Config::folders),
        field("servers", &Config::servers),
        field("snippets", &Config::snippets));
};

// Unlike the settings, a key file has no usable default for a part, so a missing refs, name or
// data_b64 fails the read.
template <>
struct Spec<KeyFile> {
    static constexpr std::string_view expected = "struct KeyFile";
    static constexpr auto fields = std::make_tuple(
        field("refs", &KeyFile::refs, Nature::Required),
        field("name", &KeyFile::name, Nature::Required),
        field("data_b64", &KeyFile::data_b64, Nature::Required));
};

// The first six keys must be present even when their lists are empty. known_hosts is the one field
// in these tables with the OptionalSeqRequired nature, so a change to how the engine treats that
// nature shows up in this record.
template <>
struct Spec<Bundle> {
    static constexpr std::string_view expected = "struct Bundle";
    static constexpr auto fields = std::make_tuple(
        field("version", &Bundle::version, Nature::Required),
        field("folders", &Bundle::folders, Nature::Required),
        field("servers", &Bundle::servers, Nature::Required),
        field("snippets", &Bundle::snippets, Nature::Required),
        field("secrets", &Bundle::secrets, Nature::Required),
        field("keys", &Bundle::keys, Nature::Required),
        field("known_hosts", &Bundle::known_hosts, Nature::OptionalSeqRequired));
};

// Stricter than Server: host, user and auth must be given here, while a saved server may leave
// them to its defaults. The password and passphrase appear only in this table, as Optional fields,
// which keeps them out of what serialize_server writes.
template <>
struct Spec<ConnectParams> {
    static constexpr std::string_view expected = "struct ConnectParams";
    static constexpr auto fields = std::make_tuple(
        field("host", &ConnectParams::host, Nature::Required),
        field("port", &ConnectParams::port),
        field("user", &ConnectParams::user, Nature::Required),
        field("auth", &ConnectParams::auth, Nature::Required),
        field("serverId", &ConnectParams::serverId, Nature::Optional),
        field("password", &ConnectParams::password, Nature::Optional),
        field("keyPath", &ConnectParams::keyPath, Nature::Optional),
        field("passphrase", &ConnectParams::passphrase, Nature::Optional),
        field("term", &ConnectParams::term),
        field("cols", &ConnectParams::cols),
        field("rows", &ConnectParams::rows),
        field("startup", &ConnectParams::startup, Nature::Optional),
        field("cwd", &ConnectParams::cwd, Nature::Optional),
        field("applyQuorPreset", &ConnectParams::applyQuorPreset),
        field("jumpServerId", &ConnectParams::jumpServerId, Nature::Optional),
        field("forwards", &ConnectParams::forwards));
};

// No key is required, so an empty object is a valid request; shell, cwd and startup then stay
// empty, while cols and rows keep the defaults of the struct.
template <>
struct Spec<LocalParams> {
    static constexpr std::string_view expected = "struct LocalParams";
    static constexpr auto fields = std::make_tuple(
        field("shell", &LocalParams::shell, Nature::Optional),
        field("cwd", &LocalParams::cwd, Nature::Optional),
        field("cols", &LocalParams::cols),
        field("rows", &LocalParams::rows),
        field("startup", &LocalParams::startup, Nature::Optional));
};

// The error of an array form that ends too early names its length ("struct Server with 18
// elements"), and stored arrays are read by position: a field added to one of these tables
// changes both.
static_assert(field_count<Server> == 18);
// These checks see only the number of fields. Swapping two entries passes the build and still
// changes what an array element means, so order has to be kept by hand.
static_assert(field_count<Forward> == 3);
static_assert(field_count<Folder> == 1);
static_assert(field_count<Snippet> == 4);
static_assert(field_count<KeyFile> == 3);
static_assert(field_count<Bundle> == 7);
static_assert(field_count<ConnectParams> == 16);

} // namespace ql::record

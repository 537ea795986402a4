#pragma once
// What the shell and the page extension (page_extension_main.cpp, a module each page's web process
// loads from the folder kPageExtensionFolder beside the program) say to each other.
//
// The extension sends kPageExtensionHello to the view once per document, before the document's
// scripts run; from then on the shell sends the page's event batches as kPageEventsMessage, with
// two byte strings: the header, a JSON array of [name, payload] and, for an event with bytes,
// [name, payload, length]; and those bytes, one event after the other. The extension answers each
// batch once the page has run it (or could not take it), and the shell sends more on the answer.
#include <string_view>

namespace ql {

inline constexpr std::string_view kPageExtensionFolder = "page-extension";
inline constexpr const char* kPageExtensionHello = "quorlane:page-extension";
inline constexpr const char* kPageEventsMessage = "quorlane:events";
// The bridge script's function that takes a batch: the header as text and the bytes.
inline constexpr const char* kDeliverBytes = "__QUORLANE_DELIVER_BYTES__";
// The bridge script's function that gives a Uint8Array of the length asked for, to write a
// batch's bytes into: a buffer the page has handed back, when it has one.
inline constexpr const char* kTakeBuffer = "__QUORLANE_TAKE_BUFFER__";

} // namespace ql

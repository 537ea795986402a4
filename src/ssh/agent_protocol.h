#pragma once
// The SSH agent protocol: framing, the key list and sign replies.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace ql::agent {

inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;

inline constexpr std::uint32_t kFlagRsaSha256 = 2;
inline constexpr std::uint32_t kFlagRsaSha512 = 4;

// Replies longer than this are refused before their body is read.
inline constexpr std::uint32_t kMaxReply = 262144;

struct Identity {
    std::vector<std::uint8_t> blob;
    std::string comment;
    std::string key_type; // the blob's first string
    bool certificate = false;
};

// A whole message: the uint32 length, then the body (type byte first).
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body);

// The key list from a listing reply body. Any type but the answer, and an empty reply, give an
// empty list; a malformed answer is an error.
Result<std::vector<Identity>> parse_identities_answer(std::span<const std::uint8_t> body);

std::vector<std::uint8_t> identities_answer(std::span<const Identity> identities);
std::vector<std::uint8_t> sign_request(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> data,
                                       std::uint32_t flags);

struct SignRequest {
    std::vector<std::uint8_t> key_blob, data;
    std::uint32_t flags = 0;
};
Result<SignRequest> parse_sign_request(std::span<const std::uint8_t> body);

// The signature blob of a sign reply, checked against the hash the flags asked for.
// Errors: "Agent failure", "Agent protocol error".
Result<std::vector<std::uint8_t>> parse_sign_response(std::span<const std::uint8_t> body, std::uint32_t flags);

// Blocking read of one message from a stream socket (core's write_all sends one). Errors:
// "Agent protocol error" (too long), "early eof", or the system's text.
Result<std::vector<std::uint8_t>> read_message(int fd, std::uint32_t max = kMaxReply);

} // namespace ql::agent

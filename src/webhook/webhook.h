#pragma once
// send_webhook: one alert text posted as a small JSON object to the user's endpoint. Webhook URLs
// carry access tokens, so no error text ever repeats the URL or a part of it.
#include <optional>
#include <string>
#include <string_view>

#include "command/args.h"
#include "command/command_context.h"
#include "core/json.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/runtime.h"

namespace ql {

inline const TimeLimit kWebhookLimit{"webhook", std::chrono::seconds(10)};

// {"content":T,"message":T,"text":T}, compact, T the text as a JSON string.
std::string webhook_body(std::string_view text);

// Whether the URL begins, byte for byte, with "https://" or "http://".
bool webhook_url_allowed(std::string_view url);

struct WebhookTransport {
    // Certificate authorities to trust (a PEM file) in place of the system's bundle; tests use it.
    std::optional<std::string> ca_file;
};

// One POST within kWebhookLimit (up to the response's status line and headers, whose body is never
// read). A status of 400 or more, or any failure, gives "webhook: {}".
Result<void> post_webhook(const std::string& url, const std::string& text, const WebhookTransport& transport = {});

Task<Result<Json>> send_webhook_command(Args args, CommandContext& ctx);

} // namespace ql

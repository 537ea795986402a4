/*
 * Posts an alert text as JSON with libcurl and reduces the outcome to success or one line of error
 * text. The command checks the URL's scheme and moves the blocking post to a worker pool. There
 * the header callback records the final status in an Exchange and ends the transfer on purpose, so
 * post_webhook looks at that status first and at curl's own result code only when no status was
 * recorded. Failure details pass through a filter that compares them with the URL's parts.
 */
#include "webhook/webhook.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime.h"
#include "core/json_writer.h"

namespace ql {
namespace {

// Posts may start on several pool threads at once; call_once makes the later ones wait until
// libcurl's global set-up has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The final response's status, taken when its header block ends; the transfer is then cut short,
// since the body is never read.
struct Exchange {
    CURL* easy = nullptr;
    long status = 0;
};

// libcurl calls this once for each header line. The blank line marks the end of a header block,
// and only then is the status looked at.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return size * count;
    long code = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return size * count; // an interim 1xx response: the final one follows
    exchange->status = code;
    // Returning less than was passed makes libcurl stop with an error code. post_webhook expects
    // that, as the status is already recorded.
    return 0;
}

// Without a write function libcurl would print the body to standard output. The full size has to
// be returned, since a smaller one counts as a failed write.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

std::string_view reason_phrase(long status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

// Meant for a status of 400 or more, as the kind is only split at 500: 404 gives "HTTP status
// client error (404 Not Found)", 418, which has no phrase here, "HTTP status client error (418)".
std::string status_text(long status) {
    const std::string_view kind = status < 500 ? "client error" : "server error";
    const std::string_view reason = reason_phrase(status);
    if (reason.empty()) return fmt::format("HTTP status {} ({})", kind, status);
    return fmt::format("HTTP status {} ({} {})", kind, status, reason);
}

// The pieces of the URL that an error text must not repeat; none when the URL does not parse,
// in which case only the generic description is given.
std::optional<std::vector<std::string>> url_pieces(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> owned(u, curl_url_cleanup);
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::vector<std::string> pieces{url};
    for (const CURLUPart part : {CURLUPART_HOST, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_PATH,
                                 CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_OPTIONS}) {
        char* text = nullptr;
        // A part that the URL lacks gives an error code here and is passed over.
        if (curl_url_get(u, part, &text, 0) == CURLUE_OK && text) {
            std::string piece = text;
            // One-character pieces are left out: a path of "/" occurs in many messages and would
            // needlessly hide their detail.
            if (piece.size() > 1) pieces.push_back(std::move(piece));
            // The text was allocated by libcurl and has to go back through curl_free.
            curl_free(text);
        }
    }
    return pieces;
}

// Prefers curl's detailed message, but falls back to the fixed description of the code when the
// detail is empty, the URL does not parse or the detail contains one of its pieces. "Could not
// resolve host: h.example" names the host, for instance, so the general text is given instead.
std::string failure_text(CURLcode code, const char* detail, const std::string& url) {
    std::string_view specific = detail;
    while (!specific.empty() && (specific.back() == '\n' || specific.back() == '\r')) specific.remove_suffix(1);
    if (!specific.empty()) {
        if (auto pieces = url_pieces(url)) {
            bool clean = true;
            for (const std::string& piece : *pieces) clean = clean && specific.find(piece) == std::string_view::npos;
            if (clean) return fmt::format("webhook: {}", specific);
        }
    }
    return fmt::format("webhook: {}", curl_easy_strerror(code));
}

} // namespace

std::string webhook_body(std::string_view text) {
    std::string out;
    JsonObjectWriter object(out);
    json_write_string(object.field("content"), text);
    json_write_string(object.field("message"), text);
    json_write_string(object.field("text"), text);
    object.end();
    return out;
}

bool webhook_url_allowed(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

Result<void> post_webhook(const std::string& url, const std::string& text, const WebhookTransport& transport) {
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return err("webhook: could not create the HTTP client");
    // libcurl keeps only a pointer to the body given with CURLOPT_POSTFIELDS, so this string must
    // live, unchanged, until the transfer ends. The same holds for the header list.
    const std::string body = webhook_body(text);
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // No "Expect: 100-continue" round trip before a larger body.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    Exchange exchange{easy.get()};
    // Starts empty, so that failure_text can tell when libcurl wrote no message.
    char detail[CURL_ERROR_SIZE] = {};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not suit a pool thread in a
    // program with many threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // curl_easy_setopt takes variable arguments and reads a real long here, hence the cast: 10
    // seconds become 10000L.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kWebhookLimit.get().count()));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    if (transport.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, transport.ca_file->c_str());

    const CURLcode code = curl_easy_perform(c);
    if (exchange.status == 0 && code == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &exchange.status);
    // A status of 0 means that no final response came. This has to be tested before `code` is
    // used, since a transfer cut short by on_header also ends with an error code.
    if (exchange.status == 0) return err(failure_text(code, detail, url));
    if (exchange.status >= 400) return err(fmt::format("webhook: {}", status_text(exchange.status)));
    return {};
}

Task<Result<Json>> send_webhook_command(Args args, CommandContext& ctx) {
    std::string url = CO_TRY(args.text("url"));
    std::string text = CO_TRY(args.text("text"));
    if (!webhook_url_allowed(url)) co_return err("webhook URL must start with http(s)://");
    // The job owns both strings, because it runs on another thread and must not depend on the
    // coroutine's locals.
    auto work = [url = std::move(url), text = std::move(text)]() -> Result<Json> {
        TRY(post_webhook(url, text));
        return Json(nullptr);
    };
    auto job = run_blocking(ctx.runtime.blocking_pool(), std::move(work));
    co_return co_await std::move(job);
}

} // namespace ql

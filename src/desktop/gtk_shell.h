#pragma once
// The web-view host on GTK 3 + WebKitGTK 4.1: the shell object and the per-window state its parts
// share. Its parts live in the *_gtk.cpp files beside it, one seam each.
#include <deque>
#include <filesystem>
#include <gtk/gtk.h>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>
#include <webkit2/webkit2.h>

#include "core/json.h"
#include "desktop/desktop_shell.h"
#include "desktop/event_flow.h"
#include "desktop/gl_probe.h"
#include "desktop/page_extension.h"

namespace ql::webview {

inline constexpr std::string_view kCloseRequested = "window:close-requested";

// Events go to a page in batches of about this many bytes of JSON text (and output bytes).
inline constexpr std::size_t kEventBatchBytes = 256 * 1024;
std::string app_uri(std::string_view page);
bool is_app_uri(const char* uri);
// Lower case, empty when there is none.
std::string scheme_of(std::string_view uri);
GdkPixbuf* pixbuf_from(std::span<const std::uint8_t> rgba);
// With the start trace on: the page's own stages of its first load, written out once it drew.
void trace_page_stages(WebKitWebView* view);

// The memory, in MiB, a page's process is told it may use: it starts to free caches at half of it
// and to free all it can at nine tenths (shell_gtk.cpp).
inline constexpr guint kPageMemoryLimitMiB = 3072;

class GtkShell;

struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    // Known only to the bridge script of the window's top frame: the message handler is reachable
    // from every frame of the page, and this is how a message proves it comes from the top one.
    std::string bridge_key;
    GtkWidget* win = nullptr;
    WebKitWebView* view = nullptr;
    bool alive = true;
    // Its page's events: what it keeps, what is on its way, whether it takes them.
    std::unique_ptr<WindowQueue> events;
    unsigned epoch = 0; // a new document or a dead page: calls on their way will not come back
    // The page's process has the page extension: batches go as bytes, not as script text.
    bool page_extension = false;
    // Drag and drop bookkeeping.
    bool drag_entered = false, drag_dropping = false;
    guint drag_leave_idle = 0;
    std::vector<std::string> drag_paths;
    double drag_x = 0, drag_y = 0;
};

// A pending answer to one postMessage of a page.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Answers the message with {"ok": …} or {"err": …} and frees the pending reply.
void finish_reply(PendingReply* p, const Result<Json>& outcome);

class GtkShell final : public DesktopShell, public std::enable_shared_from_this<GtkShell> {
public:
    GtkShell(const AppContext& context, ShellOptions options);
    void attach(Dispatch dispatch) override;
    void attach_output_ack(OutputAck ack) override;
    void open_context_windows() override;
    void run_loop() override;

    // MainThread: one FIFO drained on the GTK thread keeps the order of posts.
    void post(std::function<void()> fn) override;

    // EventSink: serialised once, then fanned out to every window on the GTK thread; only counted,
    // never waited for. Output pumps wait for room before they read more.
    void emit(std::string_view name, Json payload) override;
    // Output reaches pages with the page extension as bytes, the others as base64.
    void emit_bytes(std::string_view name, Json payload, std::span<const std::uint8_t> bytes) override;
    Task<void> room() override;
    bool has_room() const override;

    // WindowHost.
    bool exists(std::string_view label) override;
    void raise(std::string_view label) override;
    std::vector<std::string> labels() override;
    void destroy(std::string_view label) override;
    Result<void> set_icon_overlay(std::string_view label, std::optional<std::span<const std::uint8_t>> rgba) override;
    Result<void> open(const WindowSpec& spec) override;

private:
    Window* find(std::string_view label);
    static gboolean drain_posted(gpointer self);

    // Events
    // A page that has taken none of its waiting events for a while no longer holds back the
    // emitters (which would stop every other window's output with it).
    static gboolean watch_stalled_pages(gpointer self);
    void post_event(std::string name, std::shared_ptr<const PageEvent> event);
    void enqueue(Window* w, std::string_view name, std::shared_ptr<const PageEvent> event);
    void flush(Window* w);
    // Through the page extension the batch goes as one message (its header and its bytes);
    // otherwise as the literal argument of one call: JSON text is a script expression. (Passing
    // it as a function argument instead leaks every argument inside the web view library.)
    void send_batch(Window* w);
    void send_bytes_batch(Window* w);
    static void on_delivered(GObject* source, GAsyncResult* result, gpointer data);
    static void on_bytes_delivered(GObject* source, GAsyncResult* result, gpointer data);
    static void batch_done(Window* w, unsigned epoch);
    // The page extension tells that it is loaded in the window's page process.
    static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
    // Window-scoped event, through the same queue so it keeps its place after earlier events.
    void send_to(Window* w, std::string_view name, Json payload);

    // Pages
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);

    // Closing
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    // Window "main" takes the SFTP windows with it, without asking their pages.
    void on_main_window_event(const std::string& destroyed);

    // Drag and drop
    void send_drag(Window* w, const char* type, bool with_paths);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                             gpointer data);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data);

    // Bridge
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    bool caller_allowed(Window* w, const Json& message);
    void handle_message(Window* w, Json& message, PendingReply* pending);

    // Host services
    bool url_scheme_allowed(std::string_view uri);
    void launch_uri(const std::string& uri, PendingReply* pending);
    // The folders "$TEMP", "$APPCONFIG", "$APPDATA" and "$APPLOCALDATA" stand for.
    std::optional<std::filesystem::path> scope_root(std::string_view var);
    bool path_in_scope(const std::string& path);
    static std::string text_arg(const Json& args, const char* key);
    // Open message boxes, newest last, so an automated run can answer them.
    void track_message_box(GtkWidget* box);
    // Test-only: answers the newest message box as its OK or Cancel button would; its text, or null.
    Json answer_message_box(bool ok);
    void notify(const std::string& title, const std::string& body, PendingReply* pending);
    void dialog(Window* w, const std::string& kind, const Json& args, PendingReply* pending);

    // Host operations
    // Runs the page's "{plugin}:{operation}" call, when the capability (or automation) allows it.
    void host_operation(Window* w, const std::string& name, const Json& args, PendingReply* pending);

    // Automation
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

    const AppContext& ctx_;
    ShellOptions options_;
    // The desktop's text-cursor blink, read before this process sets its own (see the constructor),
    // as the JSON object each page's bridge script gets.
    std::string caret_blink_json_;
    Dispatch dispatch_;
    OutputAck output_ack_;
    WebKitWebContext* web_ = nullptr;
    GdkPixbuf* base_icon_ = nullptr;
    std::thread::id main_thread_id_;
    // Before the windows below: their queues report to it until they are destroyed.
    EventFlow flow_{kWindowQueueBytes};
    std::mutex post_mutex_;
    std::deque<std::function<void()>> posted_;
    std::list<Window> graveyard_; // windows stay allocated: late callbacks check `alive`
    std::map<std::string, Window*> windows_;
    std::vector<GtkWidget*> message_boxes_;
};

} // namespace ql::webview

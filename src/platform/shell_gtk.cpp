// The desktop shell on GTK 3 + WebKitGTK 4.1.
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <webkit2/webkit2.h>

#include "core/json.h"
#include "desktop/sftp_window.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "local/local_shell.h"
#include "platform/asset_server.h"
#include "platform/bridge_script.h"
#include "platform/desktop_shell.h"
#include "platform/event_flow.h"

namespace ql {
namespace {

// Events go to a page in batches of about this many bytes of JSON text.
constexpr std::size_t kEventBatchBytes = 256 * 1024;
// Calls run in the page in the order they were made, so a few may be on their way at once.
constexpr int kBatchesInFlight = 4;
// At most this much event text waits for the pages; emitters on other threads wait beyond it.
constexpr std::size_t kQueuedEventBytes = 8 * 1024 * 1024;

// A page that has taken none of its waiting events for this long counts as stalled.
constexpr gint64 kStalledPageUs = 5 * G_USEC_PER_SEC;

// A queued event is two shared pointers, so fanning it out to several windows copies no JSON. The
// hold may be null: a stalled window gives up its share while it keeps the text.
struct QueuedEvent {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<EventFlow::Hold> hold; // released once every window has taken the event
};

// The holds of the events one call on its way into a page carries.
using SentBatch = std::vector<std::shared_ptr<EventFlow::Hold>>;

std::string app_uri(std::string_view page) { return fmt::format("{}/{}", kAppOrigin, page); }

// The character after the origin must be a slash or the end of the text. A bare prefix test would
// also accept an address whose host merely begins with the same letters. The size test comes
// first, so the index is never past the end.
bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u.starts_with(kAppOrigin) && (u.size() == kAppOrigin.size() || u[kAppOrigin.size()] == '/');
}

std::string scheme_of(std::string_view uri) {
    char* s = g_uri_parse_scheme(std::string(uri).c_str());
    std::string out = s ? s : "";
    g_free(s);
    for (auto& c : out) c = char(g_ascii_tolower(c));
    return out;
}

// Expects kBadgeSize rows of kBadgeSize RGBA pixels with no padding, hence a row stride of
// kBadgeSize * 4. The bytes are copied, so the span may end right after the call. The caller owns
// the returned reference.
GdkPixbuf* pixbuf_from(std::span<const std::uint8_t> rgba) {
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kBadgeSize, kBadgeSize, kBadgeSize * 4);
    g_bytes_unref(bytes);
    return p;
}

class GtkShell;

// Everything known about one window and its page, touched on the GTK thread only. Its address is
// the user data of every signal handler connected in open() and sits in the tokens of calls under
// way, so an entry must neither move nor be freed while the shell lives.
struct Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* win = nullptr;
    WebKitWebView* view = nullptr;
    bool alive = true;
    // The page's script interface is up; reset on every load.
    bool ready = false;
    // Its page's process ended: until the next load, events for it are dropped, not queued.
    bool page_gone = false;
    // Its page has taken none of its events for a while (hung, or never ready): they wait for it
    // without holding back the emitters (the page may come back, so they are kept).
    bool stalled = false;
    // Monotonic microseconds, compared with kStalledPageUs by watch_stalled_pages.
    gint64 progress_at = 0; // when it last took events, or began to have some waiting
    // Has one entry per call under way, even when that call carries no holds, so its length
    // matches in_flight while the window is alive. Whoever changes one must change the other.
    std::deque<SentBatch> sent; // oldest first; the page runs calls in order
    int in_flight = 0;
    // Goes up when a load starts, when it commits and when the page's process ends. A call
    // remembers the value it was sent under, so an answer meant for an earlier document can be
    // told apart and ignored.
    unsigned epoch = 0;
    // Events not yet sent, oldest first. They outlast a reload and go to the next document that
    // reports ready, but are dropped when the page's process ends.
    std::deque<QueuedEvent> pending;
    // How many listeners for window:close-requested the page has announced. At zero the window
    // closes without asking.
    int close_listeners = 0;
    // Drag and drop bookkeeping.
    bool drag_entered = false, drag_dropping = false;
    // Source id of the idle call that will report a leave, or 0 when none is waiting. It must be 0
    // again once that source is gone, because removing a stale id is an error in GLib.
    guint drag_leave_idle = 0;
    // Local paths from the latest drag data, replaced as a whole each time data arrives.
    std::vector<std::string> drag_paths;
    double drag_x = 0, drag_y = 0;
};

// A pending answer to one postMessage of a page.
struct PendingReply {
    // Both members are references owned by this struct; finish_reply gives them back.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Answers the page with JSON text in a string: {"ok": value} on success, {"err": text} on failure,
// so a plain success with Json() reads {"ok": null}. It frees p, so it must run exactly once per
// PendingReply, and on the GTK thread because it touches script objects.
void finish_reply(PendingReply* p, const Result<Json>& outcome) {
    Json envelope = outcome ? Json{{"ok", *outcome}} : Json{{"err", outcome.error()}};
    std::string text = json_dump(envelope);
    JSCValue* value = jsc_value_new_string(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

// Runs windows, pages and host services on the GTK thread. Other threads come in through post()
// and emit(), which hand work over by way of posted_. Events then go from each window's pending
// queue into its page in batches, and the page's answers release the next batch. Requests from
// pages arrive in on_message and leave through finish_reply, at once or later.
class GtkShell final : public DesktopShell, public std::enable_shared_from_this<GtkShell> {
public:
    GtkShell(const AppContext& context, ShellOptions options) : ctx_(context), options_(options) {
        // Whichever thread builds the shell counts as the GTK thread from now on: emit() and the
        // responders compare against this id. It must therefore be the thread that later calls
        // run_loop().
        main_thread_id_ = std::this_thread::get_id();
        GdkPixbuf* icon = pixbuf_from(ctx_.icon);
        GList* icons = g_list_append(nullptr, icon);
        gtk_window_set_default_icon_list(icons);
        // Frees the list nodes only. The reference to the icon moves to base_icon_, which is
        // needed again whenever an overlay is taken off.
        g_list_free(icons);
        base_icon_ = icon;

        std::string data = (std::filesystem::path(g_get_user_data_dir()) / "quorlane" / "webview").string();
        std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / "quorlane" / "webview").string();
        // Gives the web store fixed folders under the user's data and cache directories, so what
        // pages store is found again on the next start.
        WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                          "base-cache-directory", cache.c_str(), nullptr);
        web_ = webkit_web_context_new_with_website_data_manager(store);
        g_object_unref(store);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
        std::string scheme(kAppScheme);
        // Done before any view exists, so the first load already has these rights: the custom
        // scheme counts as secure content, and cross-origin requests to it are permitted.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_web_context_register_uri_scheme(web_, scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
        // WebKit lets only one web context per process be automated, and this shell has just one,
        // shared by all its windows.
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_, TRUE);
            g_signal_connect(web_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
        }

        GtkCssProvider* css = gtk_css_provider_new();
        // The same colour as the view background set in open(): #090b11 is 9, 11, 17. Change both
        // together, or the window shows a different shade before the page paints.
        gtk_css_provider_load_from_data(css, "window.quorlane { background-color: #090b11; }", -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }

    // Must happen before pages can send commands, because handle_message and the automation emit
    // dereference app_ without a test.
    void attach(App& app) override { app_ = &app; }

    void open_context_windows() override {
        for (const WindowConfig& w : ctx_.windows) {
            WindowSpec spec{w.label, w.page, w.title, w.width, w.height, w.min_width, w.min_height};
            // A configured window that cannot be opened ends the program, so an empty or repeated
            // label in the configuration shows up at start.
            if (auto r = open(spec); !r) fatal("error while running the application: " + r.error());
        }
    }

    void run_loop() override {
        // Checked once a second against a limit of five, so a page is marked roughly five to six
        // seconds after its last progress. The timer holds a bare pointer to the shell and is
        // removed as soon as the loop ends.
        guint watch = g_timeout_add_seconds(1, &GtkShell::watch_stalled_pages, this);
        // Returns after on_destroy has seen the last window go.
        gtk_main();
        g_source_remove(watch);
        flow_.close(); // no page takes events any more: emitters must not wait for one
    }

    // MainThread: one FIFO drained on the GTK thread keeps the order of posts.
    void post(std::function<void()> fn) override {
        // One idle call serves a whole queue. If posted_ already holds work, a call is on its way
        // that will take this item too, so a second one is not needed. Testing and pushing under
        // the same lock keeps two threads from both skipping the call.
        bool schedule;
        {
            std::lock_guard lock(post_mutex_);
            schedule = posted_.empty();
            posted_.push_back(std::move(fn));
        }
        // Uses the default priority instead of the lower idle one, so posted work is not held up
        // behind redrawing. Adding a source this way is allowed from any thread.
        if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_posted, this, nullptr);
    }

    // EventSink: serialised once, then fanned out to every window on the GTK thread. An emitter
    // on another thread waits while too much is queued; the GTK thread drains, so it never waits.
    void emit(std::string_view name, Json payload) override {
        // The page receives each event as a two-element array, [name, payload].
        auto text = std::make_shared<const std::string>(json_dump(Json::array({name, std::move(payload)})));
        // acquire() may block, which is fine for a worker but would lock up the GTK thread, since
        // that is the thread that makes room. There the bytes are merely counted, so the total can
        // pass kQueuedEventBytes.
        auto hold = std::this_thread::get_id() == main_thread_id_ ? flow_.count(text->size()) : flow_.acquire(text->size());
        // The lambda owns a share of the hold as well, so the bytes stay counted while the event
        // waits in posted_. With no window open, they are given back when the lambda is destroyed.
        post([this, event = QueuedEvent{std::move(text), std::move(hold)}] {
            // The windows are looked up when the post runs, not when the event was emitted, so one
            // opened in between also gets the event.
            for (auto& [label, w] : windows_) enqueue(w, event);
        });
    }

    // WindowHost.
    bool exists(std::string_view label) override { return windows_.contains(std::string(label)); }

    // An unknown label is ignored. The order is restore, focus, present, so a minimised window
    // comes back with the keyboard already in its page.
    void raise(std::string_view label) override {
        Window* w = find(label);
        if (!w || !gtk_widget_get_visible(w->win)) return; // a hidden window stays hidden
        gtk_window_deiconify(GTK_WINDOW(w->win));
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        gtk_window_present(GTK_WINDOW(w->win));
    }

    std::vector<std::string> labels() override {
        // A copy, sorted by label as the map is. Callers may destroy windows while they walk it,
        // which on_main_window_event relies on.
        std::vector<std::string> out;
        for (auto& [label, w] : windows_) out.push_back(label);
        return out;
    }

    void destroy(std::string_view label) override {
        // GTK runs on_destroy inside this call, so the label is already gone from windows_ when it
        // returns. Unlike window:close, this does not ask the page.
        if (Window* w = find(label)) gtk_widget_destroy(w->win);
    }

    // No image means take the badge off: base icon back, urgency hint cleared. An unknown label
    // counts as success, since there is nothing left to mark.
    Result<void> set_icon_overlay(std::string_view label, std::optional<std::span<const std::uint8_t>> rgba) override {
        Window* w = find(label);
        if (!w) return {};
        if (!rgba) {
            gtk_window_set_icon(GTK_WINDOW(w->win), base_icon_);
            gtk_window_set_urgency_hint(GTK_WINDOW(w->win), FALSE);
            return {};
        }
        // The copy below writes into a fixed array, so the length has to match exactly: 32 x 32
        // pixels of 4 bytes are 4096.
        if (rgba->size() != RgbaImage32().size()) return err("overlay icon must be 32 x 32 RGBA");
        RgbaImage32 overlay;
        std::copy(rgba->begin(), rgba->end(), overlay.begin());
        // Starts from the plain application icon each time, so a new overlay replaces the former
        // one instead of piling up on it.
        RgbaImage32 shown = lay_overlay_on_icon(ctx_.icon, overlay);
        GdkPixbuf* p = pixbuf_from(shown);
        if (!p) return err("overlay icon could not be made");
        gtk_window_set_icon(GTK_WINDOW(w->win), p);
        // The window took its own reference, so ours can go.
        g_object_unref(p);
        gtk_window_set_urgency_hint(GTK_WINDOW(w->win), TRUE);
        return {};
    }

    // Both label checks come before anything is created, so a refused call leaves no trace. On
    // success the window is registered, loading and visible, but its page takes events only after
    // it has sent "ready".
    Result<void> open(const WindowSpec& spec) override {
        if (spec.label.empty()) return err("a window needs a label");
        if (windows_.contains(spec.label)) return err(fmt::format("a window with the label `{}` already exists", spec.label));
        // A std::list keeps its elements in place, so &w may be handed to the signal handlers
        // below. Closing a window does not remove its entry, and opening the same label again
        // makes a new one.
        auto& w = graveyard_.emplace_back();
        w.shell = this;
        w.label = spec.label;

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string script(kBridgeScript);
        std::string label_json = json_dump(Json(spec.label));
        // The placeholder is replaced together with its quotes by the label as JSON, which brings
        // quotes and escapes of its own: main becomes "main" and a"b becomes "a\"b". The script
        // must contain the quoted placeholder, because replace() throws when find() comes back
        // empty-handed.
        std::string quoted = fmt::format("\"{}\"", kBridgeLabelPlaceholder);
        script.replace(script.find(quoted), quoted.size(), label_json);
        // Injected at document start so the bridge exists before the page's own scripts run, and
        // in the top frame only, so embedded frames do not get it.
        WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        // Connected before the handler is registered, so no message can arrive unheard. The detail
        // after the two colons must equal the registered handler name.
        g_signal_connect(content, "script-message-with-reply-received::quorlane", G_CALLBACK(&GtkShell::on_message), &w);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorlane", nullptr);

        // Context, content manager and the automation flag can be set only while the view is being
        // constructed, hence g_object_new with properties.
        w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content,
                                              "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(w.view);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // The web inspector is available in automated runs only.
        webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
        GdkRGBA bg{9 / 255.0, 11 / 255.0, 17 / 255.0, 1.0};
        webkit_web_view_set_background_color(w.view, &bg);

        g_signal_connect(w.view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &w);
        g_signal_connect(w.view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), &w);
        g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&GtkShell::on_page_gone), &w);
        g_signal_connect(w.view, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), &w);
        g_signal_connect(w.view, "create", G_CALLBACK(&GtkShell::on_create), &w);
        // These four watch the drag alongside the view's own handling, to tell the page about file
        // paths.
        g_signal_connect(w.view, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), &w);
        g_signal_connect(w.view, "drag-leave", G_CALLBACK(&GtkShell::on_drag_leave), &w);
        g_signal_connect(w.view, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), &w);
        g_signal_connect(w.view, "drag-data-received", G_CALLBACK(&GtkShell::on_drag_data), &w);

        w.win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_style_context_add_class(gtk_widget_get_style_context(w.win), "quorlane");
        gtk_window_set_title(GTK_WINDOW(w.win), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(w.win), spec.width, spec.height);
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        // The mask names the minimum size only, so GTK ignores the other, zeroed fields of the
        // struct.
        gtk_window_set_geometry_hints(GTK_WINDOW(w.win), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_icon(GTK_WINDOW(w.win), base_icon_);
        gtk_container_add(GTK_CONTAINER(w.win), GTK_WIDGET(w.view));
        // delete-event asks whether the window may close and can refuse; destroy reports that it
        // is going and does the cleanup.
        g_signal_connect(w.win, "delete-event", G_CALLBACK(&GtkShell::on_delete), &w);
        g_signal_connect(w.win, "destroy", G_CALLBACK(&GtkShell::on_destroy), &w);

        // Registered before the load begins, so events emitted from here on queue up for the page
        // until it is ready.
        windows_[spec.label] = &w;
        webkit_web_view_load_uri(w.view, app_uri(spec.page).c_str());
        gtk_widget_show_all(w.win);
        return {};
    }

private:
    // Returns live windows only, since on_destroy erases the entry; null for an unknown label. The
    // pointer itself stays valid after a close, but its widgets do not.
    Window* find(std::string_view label) {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }

    // Takes the whole queue in one swap and runs it without the lock, so a posted function may
    // call post() itself without deadlock. What it posts waits for the next idle call. The
    // functions, and any holds they carry, are destroyed together when the batch ends.
    static gboolean drain_posted(gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(shell->post_mutex_);
            batch.swap(shell->posted_);
        }
        for (auto& fn : batch) fn();
        // Work posted while draining was queued behind a fresh idle call (posted_ was empty).
        return G_SOURCE_REMOVE;
    }

    // Events ------------------------------------------------------------------------------------

    // A page that has taken none of its waiting events for a while keeps them, but no longer holds
    // back the emitters (which would stop every other window's output with it).
    static gboolean watch_stalled_pages(gpointer self) {
        const gint64 now = g_get_monotonic_time();
        for (auto& [label, w] : static_cast<GtkShell*>(self)->windows_) {
            const bool waiting = !w->pending.empty() || !w->sent.empty();
            // Skips pages already marked, pages with nothing waiting, which are merely idle, and
            // pages that made progress within the limit.
            if (w->stalled || !waiting || now - w->progress_at < kStalledPageUs) continue;
            w->stalled = true;
            // Empties the batches but leaves their entries in place, because on_delivered still
            // pops one per call if the page wakes up. Removing them here would make a later answer
            // release the holds of a newer batch.
            for (auto& batch : w->sent) batch.clear();
            // Gives back the bytes while the texts stay queued, so from now on this page's backlog
            // no longer counts towards the limit.
            for (auto& event : w->pending) event.hold.reset();
        }
        return G_SOURCE_CONTINUE;
    }

    void enqueue(Window* w, QueuedEvent event) {
        if (w->page_gone) return; // nothing would take it, and it would hold back every emitter
        // A hold taken now would stay with a page that is not reading and slow the emitters again.
        if (w->stalled) event.hold.reset();
        // Starts the clock when the first event begins to wait. Without this, a page that last
        // took something at 10 s and gets its next event at 60 s would look 50 s late and be
        // marked stalled at the next check.
        if (w->pending.empty() && w->sent.empty()) w->progress_at = g_get_monotonic_time();
        w->pending.push_back(std::move(event));
        flush(w);
    }

    void flush(Window* w) {
        while (w->alive && w->ready && w->in_flight < kBatchesInFlight && !w->pending.empty()) send_batch(w);
    }

    // The batch goes as the literal argument of one call: JSON text is a script expression. (Passing
    // it as a function argument instead leaks every argument inside the web view library.)
    void send_batch(Window* w) {
        // The call is built as text: this prefix, the events separated by commas, then "])".
        static constexpr std::string_view kCall = "window.__QUORLANE_DELIVER__([";
        std::string script(kCall);
        // Added even if no event brings a hold, to keep one entry per call.
        SentBatch& sent = w->sent.emplace_back();
        w->progress_at = g_get_monotonic_time();
        // The first event goes in whatever its size, so an oversized one travels alone instead of
        // blocking the queue, and flush() always advances. With events of 100,000 bytes the text
        // grows from 29 to 100,029 and then 200,030 bytes; a third would reach 300,030, over the
        // limit of 262,144, so it waits for the next call.
        while (!w->pending.empty() &&
               (script.size() == kCall.size() || script.size() + w->pending.front().text->size() < kEventBatchBytes)) {
            if (script.size() > kCall.size()) script += ',';
            script += *w->pending.front().text;
            // The hold moves from the queue to the call, so its bytes count until the page has run
            // the script, not just until it was sent. Events of a stalled page have none to move.
            if (w->pending.front().hold) sent.push_back(std::move(w->pending.front().hold));
            w->pending.pop_front();
        }
        script += "])";
        ++w->in_flight;
        // The callback gets a single pointer, so window and epoch travel in a small heap object
        // that on_delivered deletes.
        auto* token = new std::pair<Window*, unsigned>(w, w->epoch);
        webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            &GtkShell::on_delivered, token);
    }

    // Runs once per call, whether the script succeeded or failed. A failure is treated like a
    // delivery: the result is discarded, the batch is not sent again, and the next one may go.
    static void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* token = static_cast<std::pair<Window*, unsigned>*>(data);
        Window* w = token->first;
        unsigned epoch = token->second;
        delete token;
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);
        // The token is freed and the result collected before this test, so a late answer leaks
        // nothing. It must not touch the counters: after a reload in_flight is 0 again, and an
        // answer from the earlier document would take it to -1 and let five calls out instead of
        // four.
        if (!w->alive || w->epoch != epoch) return;
        --w->in_flight;
        // The page answers in order, so the front entry belongs to this call. Dropping it gives up
        // this window's share of those holds.
        if (!w->sent.empty()) w->sent.pop_front();
        // An answer proves that the page is running. Events queued from now on hold their bytes
        // again; those already stripped stay without.
        w->stalled = false;
        w->progress_at = g_get_monotonic_time();
        // A slot has come free, and this is what keeps a long queue moving without new events.
        w->shell->flush(w);
    }

    // Window-scoped event, through the same queue so it keeps its place after earlier events.
    void send_to(Window* w, std::string_view name, Json payload) {
        // Goes straight into this window's queue. It runs on the GTK thread, so it counts the
        // bytes without waiting for room.
        auto text = std::make_shared<const std::string>(json_dump(Json::array({name, std::move(payload)})));
        auto hold = flow_.count(text->size());
        enqueue(w, QueuedEvent{std::move(text), std::move(hold)});
    }

    // Pages ---------------------------------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const char* raw = webkit_uri_scheme_request_get_path(request);
        // Turns "%20" back into a space before the lookup. A missing path or a broken escape gives
        // null, and "/" is served instead.
        gchar* path = raw ? g_uri_unescape_string(raw, nullptr) : nullptr; // table paths are plain text
        auto served = serve_asset(*shell->ctx_.assets, shell->ctx_.csp, path ? path : "/");
        g_free(path);
        if (!served) {
            // The page sees a failed load carrying the reason. GLib errors are copied by the
            // request, so ours is freed here.
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        // The body moves to the heap so that the stream can read it after this function has
        // returned, without copying the content. The pointer is taken from the heap string, since
        // moving a short string changes where its characters lie.
        auto* body = new std::string(std::move(served->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
        // Setting headers replaces all of them, Content-Type included.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
        soup_message_headers_replace(headers, "Content-Security-Policy", served->csp.c_str());
        // Makes the web view ask again each time instead of keeping a copy.
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
        // Takes over the headers object, which is why it is not released below.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Resets at both the start and the commit, because the old document can still send messages
    // between the two. The pending queue is left alone and goes to the new document; batches
    // already sent are not repeated, and clearing them releases their holds.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
            // A new document: its bridge is not up yet, and nothing is in flight to it.
            w->ready = false;
            w->page_gone = false;
            w->stalled = false;
            w->in_flight = 0;
            w->sent.clear();
            w->close_listeners = 0;
            ++w->epoch;
        }
    }

    // The window stays open with a dead page. With ready false, on_delete will not wait for an
    // answer and closes it at once. The queue is cleared as well, since no reader is left, and
    // enqueue() refuses new events until a load starts.
    static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->ready = false;
        w->page_gone = true;
        w->pending.clear();
        ++w->epoch; // calls still on their way will not come back
        w->in_flight = 0;
        w->sent.clear();
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<Window*>(data);
        // Other decisions, such as those about responses, are left to WebKit's default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        guint modifiers = webkit_navigation_action_get_modifiers(action);
        bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // Covers a request for a new window and a link clicked with Ctrl or Shift, which a browser
        // would open elsewhere.
        bool elsewhere = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
        if (elsewhere) {
            // Never an in-app view: web, mail and telephone links go to the system's handler.
            if (uri && w->shell->url_scheme_allowed(uri)) w->shell->launch_uri(uri, nullptr);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The view itself stays on the app's own pages or about:blank. A plain click on an outside
        // link ends in the other branch: it is ignored, not handed to the system.
        if (is_app_uri(uri) || (uri && std::string_view(uri) == "about:blank")) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // Returning no widget refuses the new view.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // Handles alert and confirm; other kinds, such as prompt, fall through to WebKit's own dialog.
    // The answer comes later from the response handler, so the GTK loop keeps running while the
    // box is open.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        // The page's message is passed through "%s", so a percent sign in it is shown as text and
        // not read as a format.
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->win), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                                type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                                "%s", webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(w->win)));
        w->shell->track_message_box(box);
        // Keeps the dialog open after this handler returns; the page's script goes on waiting
        // until the close call below.
        webkit_script_dialog_ref(dialog);
        g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                             auto* sd = static_cast<WebKitScriptDialog*>(p);
                             // The answer has to be set before the dialog is closed. Anything but
                             // the OK button, Escape included, counts as not confirmed.
                             if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                 webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                             webkit_script_dialog_close(sd);
                             webkit_script_dialog_unref(sd);
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         dialog);
        gtk_widget_show(box);
        return TRUE;
    }

    // Closing -------------------------------------------------------------------------------------

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // FALSE lets GTK go on and destroy the window; TRUE keeps it open while the page makes up
        // its mind.
        if (!w->ready || w->close_listeners == 0) return FALSE; // nobody to ask: close at once
        // A page that listens decides: it may ask the user and keep the window open, so there is
        // no deadline; it closes the window with window:destroy.
        w->shell->send_to(w, "window:close-requested", Json());
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        GtkShell* shell = w->shell;
        // Set first, so that callbacks arriving from here on see a dead window.
        w->alive = false;
        // The waiting idle call would otherwise run later and report a leave for a window that is
        // gone.
        if (w->drag_leave_idle) g_source_remove(w->drag_leave_idle);
        w->drag_leave_idle = 0;
        // Releases this window's share of the holds, so emitters do not wait for a page that no
        // longer exists.
        w->pending.clear();
        w->sent.clear(); // its calls come back to a dead window and release nothing
        // Erased before the two steps below: the first lists the remaining windows, and the second
        // ends the loop once there are none.
        shell->windows_.erase(w->label);
        shell->on_main_window_event(w->label);
        if (shell->windows_.empty()) gtk_main_quit();
    }

    // Window "main" takes the SFTP windows with it, without asking their pages.
    void on_main_window_event(const std::string& destroyed) {
        if (destroyed != "main") return;
        // Walks a copy of the labels, because each destroy() runs on_destroy and erases from
        // windows_ while the loop is going.
        for (const std::string& label : labels())
            if (closes_with_main(label)) destroy(label);
    }

    // Drag and drop ---------------------------------------------------------------------------

    void send_drag(Window* w, const char* type, bool with_paths) {
        // Without paths the field is still sent, as an empty array. A message looks like {"type":
        // "over", "paths": ["/tmp/a.txt"], "position": {"x": 12.0, "y": 30.0}}.
        Json paths = Json::array();
        if (with_paths)
            for (auto& p : w->drag_paths) paths.push_back(p);
        send_to(w, "window:drag-drop", Json{{"type", type}, {"paths", paths}, {"position", {{"x", w->drag_x}, {"y", w->drag_y}}}});
    }

    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->drag_x = x;
        w->drag_y = y;
        // The pointer is still over the view, so a leave waiting to be reported is called off.
        if (w->drag_leave_idle) {
            g_source_remove(w->drag_leave_idle);
            w->drag_leave_idle = 0;
        }
        // Motion begins before the dragged data has arrived; "over" is held back until
        // on_drag_data has sent "enter".
        if (w->drag_entered) w->shell->send_drag(w, "over", true);
        return FALSE; // the web view goes on with its own handling
    }

    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                             gpointer data) {
        auto* w = static_cast<Window*>(data);
        gchar** uris = gtk_selection_data_get_uris(selection);
        // A drag without URIs, such as selected text, is of no interest and sends the page
        // nothing.
        if (!uris) return;
        w->drag_paths.clear();
        for (gchar** u = uris; *u; ++u) {
            // URIs that name no local file give null and are skipped, so the list may end up
            // shorter than the drag, or empty.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                w->drag_paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
        // If the data first arrives with the drop itself, the page still gets "enter" before
        // "drop".
        if (!w->drag_entered) {
            w->drag_entered = true;
            w->shell->send_drag(w, "enter", true);
        }
        // on_drag_drop only sets the flag; the event goes out here, where the paths are known.
        // Both flags are cleared so that the next drag begins afresh.
        if (w->drag_dropping) {
            w->drag_dropping = false;
            w->drag_entered = false;
            w->shell->send_drag(w, "drop", true);
        }
    }

    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // GTK also leaves right before a drop; only a leave without a drop behind it counts.
        if (w->drag_leave_idle) g_source_remove(w->drag_leave_idle);
        // Puts the decision off until GTK has delivered the drop signal, if one follows. By then
        // on_drag_drop has set drag_dropping and no leave is sent.
        w->drag_leave_idle = g_idle_add(+[](gpointer p) -> gboolean {
            auto* win = static_cast<Window*>(p);
            // The source ends when this returns, so its id is forgotten first; on_destroy or a
            // later motion would otherwise remove a source that no longer exists.
            win->drag_leave_idle = 0;
            if (win->drag_entered && !win->drag_dropping) {
                win->drag_entered = false;
                win->shell->send_drag(win, "leave", false);
            }
            return G_SOURCE_REMOVE;
        }, w);
    }

    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->drag_x = x;
        w->drag_y = y;
        w->drag_dropping = true;
        return FALSE;
    }

    // Bridge ------------------------------------------------------------------------------------

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // Takes references on the reply and its context, because the answer may come long after
        // this handler has returned.
        auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        gchar* text = jsc_value_to_string(value);
        // Parsing is told not to throw; broken or empty text comes back as a discarded value and
        // is answered with an error.
        Json message = Json::parse(text ? text : "", nullptr, false);
        g_free(text);
        if (!w->alive || message.is_discarded() || !message.is_object()) {
            finish_reply(pending, err("bad message"));
            return TRUE;
        }
        // From here on the handler owns pending and has to see that it is answered.
        w->shell->handle_message(w, message, pending);
        return TRUE;
    }

    // Looks at the address the view shows now, not at anything the message claims. A view without
    // an address is refused, since is_app_uri rejects null.
    bool caller_allowed(Window* w) {
        // Only the app's own pages, in the windows the capability names, reach the host.
        return is_app_uri(webkit_web_view_get_uri(w->view)) && ctx_.capability.window_allowed(w->label);
    }

    // Takes three kinds of message: "ready" opens the event flow, "listen" counts close listeners,
    // and "invoke" runs a command. Only the last can be answered later than this call.
    void handle_message(Window* w, Json& message, PendingReply* pending) {
        std::string t = message.value("t", "");
        if (t == "ready") {
            // A page that is not allowed still gets a reply, but its window never becomes ready
            // and its events stay queued.
            if (caller_allowed(w)) {
                w->ready = true;
                flush(w);
            }
            finish_reply(pending, Json());
            return;
        }
        if (t == "listen") {
            // Adds one when a listener comes and takes one off when it goes, never below zero: an
            // "off" at 0 gives max(0, -1), which is 0. A reload sets the count back to 0 on its
            // own.
            if (message.value("event", "") == "window:close-requested")
                w->close_listeners = std::max(0, w->close_listeners + (message.value("on", false) ? 1 : -1));
            finish_reply(pending, Json());
            return;
        }
        if (t != "invoke" || !message.contains("cmd") || !message["cmd"].is_string()) {
            finish_reply(pending, err("bad message"));
            return;
        }
        std::string name = message["cmd"].get<std::string>();
        // Missing arguments, or arguments that are no object, become an empty object, so the code
        // behind can look up keys without testing first.
        Json args = message.contains("args") && message["args"].is_object() ? std::move(message["args"]) : Json::object();
        if (!caller_allowed(w)) {
            finish_reply(pending, err(fmt::format("command {} not allowed here", name)));
            return;
        }
        // A colon marks an operation of the shell itself, such as window:close, which runs here on
        // the GTK thread. Names without one go to the application's dispatcher.
        if (name.find(':') != std::string::npos) {
            host_operation(w, name, args, pending);
            return;
        }
        std::thread::id main_id = main_thread_id_;
        // A command may finish on any thread, but script objects belong to the GTK thread, so an
        // outcome from elsewhere is posted there. The first answer frees pending, so a responder
        // may be used once only.
        Responder responder([this, pending, main_id](Result<Json> outcome) {
            if (std::this_thread::get_id() == main_id) {
                finish_reply(pending, outcome);
            } else {
                post([pending, outcome = std::move(outcome)] { finish_reply(pending, outcome); });
            }
        });
        dispatch(*app_, Invocation{std::move(name), std::move(args), w->label, std::move(responder)});
    }

    // Host services -------------------------------------------------------------------------------

    bool url_scheme_allowed(std::string_view uri) {
        // The scheme arrives in lower case, so the entries of the allowed list match only if they
        // are lower case too.
        std::string s = scheme_of(uri);
        const auto& ok = ctx_.capability.url_schemes;
        return !s.empty() && std::find(ok.begin(), ok.end(), s) != ok.end();
    }

    // Starts the system's handler without blocking the loop. With a null pending the outcome is
    // dropped, as it is for links opened from on_decide_policy.
    void launch_uri(const std::string& uri, PendingReply* pending) {
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, +[](GObject*, GAsyncResult* r, gpointer p) {
            GError* e = nullptr;
            bool ok = g_app_info_launch_default_for_uri_finish(r, &e);
            std::string why = e ? e->message : "";
            if (e) g_error_free(e);
            if (auto* pr = static_cast<PendingReply*>(p)) finish_reply(pr, ok ? Result<Json>(Json()) : err("open: " + why));
        }, pending);
    }

    // The folders "$TEMP", "$APPCONFIG", "$APPDATA" and "$APPLOCALDATA" stand for.
    std::optional<std::filesystem::path> scope_root(std::string_view var) {
        // The temporary folder is shared by all programs and gets no subfolder; the others are
        // narrowed to the application's identifier. Both data names mean the same folder here, and
        // an unknown name gives nothing.
        std::filesystem::path id(std::string(ctx_.identity.identifier));
        if (var == "$TEMP") return std::filesystem::path(g_get_tmp_dir());
        if (var == "$APPCONFIG") return std::filesystem::path(g_get_user_config_dir()) / id;
        if (var == "$APPDATA" || var == "$APPLOCALDATA") return std::filesystem::path(g_get_user_data_dir()) / id;
        return std::nullopt;
    }

    // Compares resolved paths, with links and ".." followed, so a link inside an allowed folder
    // that points outside does not pass. A path that does not exist cannot be resolved and is
    // refused.
    bool path_in_scope(const std::string& path) {
        std::error_code ec;
        auto real = std::filesystem::canonical(path, ec);
        if (ec) return false;
        for (const std::string& scope : ctx_.capability.path_scopes) {
            auto var = std::string_view(scope).substr(0, scope.find('/'));
            auto root = scope_root(var);
            if (!root) continue;
            // The root is resolved too, since it may itself be reached through a link. One that
            // does not exist skips this scope and leaves the others to be tried.
            auto real_root = std::filesystem::canonical(*root, ec);
            if (ec) continue;
            // Under the root /tmp, /tmp/a/b becomes a/b and passes, and the root itself becomes
            // "." and passes. /tmpx/a becomes ../tmpx/a and is refused, where a comparison of
            // leading characters would have let it in.
            auto rel = real.lexically_relative(real_root);
            if (!rel.empty() && *rel.begin() != "..") return true;
        }
        return false;
    }

    // A missing key and a value that is no string both give empty text, which callers take as "not
    // given".
    static std::string text_arg(const Json& args, const char* key) {
        auto it = args.find(key);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // Open message boxes, newest last, so an automated run can answer them.
    void track_message_box(GtkWidget* box) {
        // The destroy handler takes the box out again however it was closed, so the list holds
        // living widgets only.
        message_boxes_.push_back(box);
        g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* b, gpointer self) {
                             auto& boxes = static_cast<GtkShell*>(self)->message_boxes_;
                             std::erase(boxes, b);
                         }),
                         this);
    }

    // Test-only: answers the newest message box as its OK or Cancel button would; its text, or null.
    Json answer_message_box(bool ok) {
        if (message_boxes_.empty()) return Json();
        GtkWidget* box = message_boxes_.back();
        gchar* text = nullptr;
        // The text is read before the response goes out, because the response handlers destroy the
        // box. The property comes back as a copy to be freed.
        g_object_get(box, "text", &text, nullptr);
        Json out = std::string(text ? text : "");
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(box), ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
        return out;
    }

    void host_operation(Window* w, const std::string& name, const Json& args, PendingReply* pending) {
        // The automation names are known only in an automated run. Otherwise they go through the
        // capability check like any other name.
        bool automation_op = options_.automation &&
                             (name == "automation:emit" || name == "automation:answer_dialog" || name == "automation:queued_event_bytes");
        if (!automation_op && !ctx_.capability.operation_allowed(name)) {
            // Gives an operation that is not permitted the same kind of text as an unknown
            // command.
            finish_reply(pending, err(command_not_found_text(name)));
            return;
        }
        if (name == "window:set_title") {
            gtk_window_set_title(GTK_WINDOW(w->win), text_arg(args, "title").c_str());
            finish_reply(pending, Json());
        } else if (name == "window:close") {
            // Replies first, because closing may destroy the view the answer has to go to. This
            // takes the same path as the close button, so a listening page is asked.
            finish_reply(pending, Json());
            gtk_window_close(GTK_WINDOW(w->win));
        } else if (name == "window:destroy") {
            // Again the reply comes first. This skips delete-event, and it is how a page that was
            // asked finally closes its window.
            finish_reply(pending, Json());
            gtk_widget_destroy(w->win);
        } else if (name == "window:set_focus") {
            raise(w->label);
            finish_reply(pending, Json());
        } else if (name == "app:version") {
            finish_reply(pending, Json(std::string(ctx_.identity.version)));
        } else if (name == "app:default_shell") {
            // The page titles a new local tab after the shell it will get.
            finish_reply(pending, Json(program_stem(default_shell_program())));
        } else if (name == "clipboard:read_text") {
            // The owner of the clipboard may be another program and may take its time, so the text
            // comes by callback. The page gets null when the clipboard holds no text.
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), +[](GtkClipboard*, const gchar* text, gpointer p) {
                finish_reply(static_cast<PendingReply*>(p), text ? Json(std::string(text)) : Json());
            }, pending);
        } else if (name == "clipboard:write_text") {
            std::string text = text_arg(args, "text");
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(cb, text.data(), gint(text.size()));
            // Asks the clipboard manager to keep the text, so it can still be pasted after this
            // program has ended.
            gtk_clipboard_store(cb);
            finish_reply(pending, Json());
        } else if (name == "notification:is_permission_granted") {
            // There is no permission to ask for on this platform, so this and the request below
            // have fixed answers.
            finish_reply(pending, Json(true));
        } else if (name == "notification:request_permission") {
            finish_reply(pending, Json("granted"));
        } else if (name == "notification:send") {
            notify(text_arg(args, "title"), text_arg(args, "body"), pending);
        } else if (name.starts_with("dialog:")) {
            // Cuts off the seven characters of "dialog:", so "dialog:open" arrives as "open".
            dialog(w, name.substr(7), args, pending);
        } else if (name == "opener:open_url") {
            std::string url = text_arg(args, "url");
            // The address comes from the page, so its scheme is checked before launch_uri, which
            // itself opens whatever it is given.
            if (!url_scheme_allowed(url)) {
                finish_reply(pending, err(fmt::format("opener: the scheme of `{}` is not allowed", url)));
                return;
            }
            launch_uri(url, pending);
        } else if (name == "opener:open_path") {
            std::string path = text_arg(args, "path");
            if (!path_in_scope(path)) {
                finish_reply(pending, err(fmt::format("opener: `{}` is outside the allowed folders", path)));
                return;
            }
            // Opens the resolved path, the form path_in_scope judged, and turns it into a file URI
            // with special characters escaped.
            gchar* uri = g_filename_to_uri(std::filesystem::canonical(path).c_str(), nullptr, nullptr);
            launch_uri(uri ? uri : "", pending);
            g_free(uri);
        } else if (name == "automation:queued_event_bytes") {
            finish_reply(pending, Json(flow_.queued()));
        } else if (name == "automation:answer_dialog") {
            finish_reply(pending, answer_message_box(args.value("ok", false)));
        } else if (automation_op) {
            // Test-only: emits `count` copies of an event through the back-end's own sink.
            std::string event = text_arg(args, "event");
            int count = args.value("count", 1);
            Json payload = args.contains("payload") ? args["payload"] : Json();
            for (int i = 0; i < count; ++i) {
                Json p = payload;
                // Numbers the copies so that a run can check order and completeness: a count of 3
                // gives seq 0, 1 and 2. A payload that is no object goes out unchanged.
                if (p.is_object()) p["seq"] = i;
                app_->events().emit(event, std::move(p));
            }
            finish_reply(pending, Json());
        }
    }

    // Sends the notification over the session bus and replies when the call returns, so success
    // means the service accepted it, not that the user saw it. Without a bus the page gets the
    // error at once.
    void notify(const std::string& title, const std::string& body, PendingReply* pending) {
        GError* e = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (!bus) {
            std::string why = e ? e->message : "no session bus";
            if (e) g_error_free(e);
            finish_reply(pending, err("notification: " + why));
            return;
        }
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The 0 says that no earlier notification is replaced, and the -1 leaves the display time
        // to the service. Building the value uses up both builders, so they need no clearing. The
        // call itself is given up after 5000 ms.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               g_variant_new("(susssasa{sv}i)", std::string(ctx_.identity.product).c_str(), 0u, "",
                                             title.c_str(), body.c_str(), &actions, &hints, -1),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               +[](GObject* src, GAsyncResult* r, gpointer p) {
                                   GError* e = nullptr;
                                   GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), r, &e);
                                   if (v) g_variant_unref(v);
                                   std::string why = e ? e->message : "";
                                   if (e) g_error_free(e);
                                   finish_reply(static_cast<PendingReply*>(p), why.empty() ? Result<Json>(Json()) : err("notification: " + why));
                               },
                               pending);
        g_object_unref(bus);
    }

    // Shows the box or file chooser and returns at once; the response handler sends the reply and
    // destroys the widget. The answer is null for a message, true or false for ask and confirm,
    // and a path, a list or null for the file choosers.
    void dialog(Window* w, const std::string& kind, const Json& args, PendingReply* pending) {
        std::string title = text_arg(args, "title");
        if (kind == "message" || kind == "ask" || kind == "confirm") {
            std::string level = text_arg(args, "kind");
            // An explicit level wins over the kind: "ask" with level "warning" shows the warning
            // sign, "ask" alone the question sign, "message" alone the information sign.
            GtkMessageType type = level == "warning" ? GTK_MESSAGE_WARNING : level == "error" ? GTK_MESSAGE_ERROR
                                  : kind == "message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
            GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->win), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    type, GTK_BUTTONS_NONE, "%s", text_arg(args, "message").c_str());
            if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
            if (kind == "message") {
                std::string ok = text_arg(args, "okLabel");
                gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
            } else {
                std::string ok = text_arg(args, "okLabel"), cancel = text_arg(args, "cancelLabel");
                // ask and confirm differ only in their default labels, No/Yes against Cancel/OK;
                // both use the same response codes, so one handler serves them.
                if (kind == "ask") {
                    gtk_dialog_add_button(GTK_DIALOG(box), cancel.empty() ? "No" : cancel.c_str(), GTK_RESPONSE_CANCEL);
                    gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "Yes" : ok.c_str(), GTK_RESPONSE_OK);
                } else {
                    gtk_dialog_add_button(GTK_DIALOG(box), cancel.empty() ? "Cancel" : cancel.c_str(), GTK_RESPONSE_CANCEL);
                    gtk_dialog_add_button(GTK_DIALOG(box), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
                }
            }
            // The handler's only user pointer is taken by pending, so this flag travels on the
            // widget.
            g_object_set_data(G_OBJECT(box), "ql-message-only", GINT_TO_POINTER(kind == "message"));
            track_message_box(box);
            g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                                 bool message_only = g_object_get_data(G_OBJECT(d), "ql-message-only") != nullptr;
                                 // Closing the box with Escape or from its frame is not OK and so
                                 // answers false.
                                 finish_reply(static_cast<PendingReply*>(p), message_only ? Json() : Json(response == GTK_RESPONSE_OK));
                                 gtk_widget_destroy(GTK_WIDGET(d));
                             }),
                             pending);
            gtk_widget_show(box);
            return;
        }
        if (kind != "open" && kind != "save") {
            finish_reply(pending, err(command_not_found_text("dialog:" + kind)));
            return;
        }
        bool save = kind == "save";
        // Saving names one file, so both options are ignored there.
        bool directory = !save && args.value("directory", false);
        bool multiple = !save && args.value("multiple", false);
        GtkWidget* chooser = gtk_file_chooser_dialog_new(
            title.empty() ? nullptr : title.c_str(), GTK_WINDOW(w->win),
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        std::string def = text_arg(args, "defaultPath");
        if (!def.empty()) {
            std::filesystem::path p(def);
            std::error_code ec;
            // An error while looking, such as a missing path, counts as "not a directory".
            if (std::filesystem::is_directory(p, ec)) gtk_file_chooser_set_current_folder(fc, p.c_str());
            else {
                // When saving to "/home/u/a.txt" the chooser opens in /home/u with "a.txt" filled
                // in. A bare "a.txt" has no parent, so only the name is set.
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
                if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
                else gtk_file_chooser_set_filename(fc, p.c_str());
            }
        }
        if (auto f = args.find("filters"); f != args.end() && f->is_array()) {
            for (const Json& filter : *f) {
                GtkFileFilter* ff = gtk_file_filter_new();
                gtk_file_filter_set_name(ff, filter.value("name", "").c_str());
                // Extensions are given without a dot: "log" becomes the pattern "*.log". Entries
                // that are no strings are passed over.
                if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
                    for (const Json& ext : *e)
                        if (ext.is_string()) gtk_file_filter_add_pattern(ff, ("*." + ext.get<std::string>()).c_str());
                // The chooser takes ownership of the filter, so it is not released here.
                gtk_file_chooser_add_filter(fc, ff);
            }
        }
        g_object_set_data(G_OBJECT(chooser), "ql-multiple", GINT_TO_POINTER(multiple));
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                             Json answer;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 // Both the list and the strings in it belong to us: the strings
                                 // are freed one by one in the loop, the nodes afterwards.
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 Json list = Json::array();
                                 for (GSList* it = files; it; it = it->next) {
                                     list.push_back(std::string(static_cast<char*>(it->data)));
                                     g_free(it->data);
                                 }
                                 g_slist_free(files);
                                 // With multiple selection the answer is an array, even for one
                                 // file; otherwise it is the first path as plain text. Cancelling
                                 // leaves the answer null in both cases.
                                 if (g_object_get_data(G_OBJECT(d), "ql-multiple")) answer = list;
                                 else if (!list.empty()) answer = list[0];
                             }
                             finish_reply(static_cast<PendingReply*>(p), answer);
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         pending);
        gtk_widget_show(chooser);
    }

    // Automation ----------------------------------------------------------------------------------

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(shell->ctx_.identity.product).c_str());
        webkit_application_info_set_version(info, 1, 9, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // An automated session gets the view of the existing "main" window instead of a new one,
        // or null once that window is closed. open() has marked the view as controlled by
        // automation, which WebKit requires here.
        g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                             auto* s = static_cast<GtkShell*>(p);
                             Window* main = s->find("main");
                             return main ? main->view : nullptr;
                         }),
                         shell);
    }

    // Kept by reference, so the context must outlive the shell.
    const AppContext& ctx_;
    ShellOptions options_;
    // Null until attach().
    App* app_ = nullptr;
    WebKitWebContext* web_ = nullptr;
    GdkPixbuf* base_icon_ = nullptr;
    std::thread::id main_thread_id_;
    // Before the queues below: their events hold counts of it until they are destroyed.
    EventFlow flow_{kQueuedEventBytes};
    // Guards posted_ and nothing else; the other state stays on the GTK thread.
    std::mutex post_mutex_;
    std::deque<std::function<void()>> posted_;
    std::list<Window> graveyard_; // windows stay allocated: late callbacks check `alive`
    // Open windows by label, pointing into graveyard_; an entry leaves the map when its window is
    // destroyed.
    std::map<std::string, Window*> windows_;
    std::vector<GtkWidget*> message_boxes_;
};

} // namespace

std::shared_ptr<DesktopShell> DesktopShell::create(const AppContext& context, ShellOptions options) {
    return std::make_shared<GtkShell>(context, options);
}

} // namespace ql

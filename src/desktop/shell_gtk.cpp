// The desktop shell on GTK 3 + WebKitGTK 4.1: start-up, the windows, their pages and closing.
#include "desktop/gtk_shell.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

#include "core/fatal.h"
#include "core/json_text.h"
#include "core/uuid.h"
#include "desktop/badge.h"
#include "desktop/gl_probe.h"
#include "desktop/bridge_script.h"
#include "desktop/sftp_window.h"
#include "desktop/start_trace.h"

namespace ql::webview {

std::string app_uri(std::string_view page) { return fmt::format("{}/{}", kAppOrigin, page); }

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

GdkPixbuf* pixbuf_from(std::span<const std::uint8_t> rgba) {
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kBadgeSize, kBadgeSize, kBadgeSize * 4);
    g_bytes_unref(bytes);
    return p;
}

void finish_reply(PendingReply* p, const Result<Json>& outcome) {
    // {"ok":…} or {"err":…}, the reply written straight into it (a large one is not copied first).
    std::string text;
    if (outcome) {
        if (is_json_text(*outcome)) text.reserve(json_text_of(*outcome).size() + 8);
        text = "{\"ok\":";
        json_dump_append(text, *outcome);
        text += '}';
    } else {
        text = json_dump(Json{{"err", outcome.error()}});
    }
    JSCValue* value = jsc_value_new_string(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

GtkShell::GtkShell(const AppContext& context, ShellOptions options) : ctx_(context), options_(options) {
    main_thread_id_ = std::this_thread::get_id();
    GdkPixbuf* icon = pixbuf_from(ctx_.icon);
    GList* icons = g_list_append(nullptr, icon);
    gtk_window_set_default_icon_list(icons);
    g_list_free(icons);
    base_icon_ = icon;
    // The page's text caret blinks on the engine's own timer, each flip an update of the page that
    // also runs it from the display's frame clock for a third of a second; a terminal keeps the
    // keyboard in a hidden text field whose caret is never seen, so at rest that caret was about a
    // third of the window's cost. GTK's blink time is the engine's: at its longest the caret is
    // drawn steadily (no blink at all makes the engine poll the caret at the display's rate). The
    // terminal's cursor blinks by the page's settings, on a timer of the page's, at the desktop's
    // pace and for as long as the desktop lets a cursor blink after the last key (read first).
    GtkSettings* gtk = gtk_settings_get_default();
    gboolean blinks = TRUE;
    gint cycle_ms = 1200, timeout_s = 10;
    g_object_get(gtk, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &cycle_ms, "gtk-cursor-blink-timeout",
                 &timeout_s, nullptr);
    const std::int64_t timeout_ms = blinks ? std::int64_t(std::max(timeout_s, 0)) * 1000 : 0;
    caret_blink_json_ = json_dump(Json{{"halfPeriodMs", std::max(cycle_ms, 100) / 2}, {"timeoutMs", timeout_ms}});
    g_object_set(gtk, "gtk-cursor-blink-time", G_MAXINT, nullptr);

    // Under a CPU rasterizer, the page's painting through the GL first compiles each of its shaders
    // on the CPU, which held the first paint back by ~150 ms; painting on the CPU instead costs the
    // terminals' output nothing measurable. Set before any page process starts (they take it from
    // the environment) and before the runtime's threads do; a value of the user's own is kept.
    if (gl_is_software()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // The pages draw without the compositor under a software GL (see open()). Said this way, before
    // the engine starts, rather than only by each view's policy, the page processes never set up
    // their GL display at all: the first paint came ~100 ms sooner.
    if (gl_is_software()) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    // Every event batch reaches the page as a script of its own. The script engine keeps compiled
    // scripts by their text, and a flood of repeated lines repeats batches word for word: each
    // such hit makes it keep more, so a long flood held every batch it had seen (about 1.4 bytes
    // of page heap per byte of output, until the next scripts after it pushed them out). Nothing
    // the page runs gains from the cache: its own modules compile once either way.
    g_setenv("JSC_useCodeCache", "0", FALSE);
    // While the page is busy the engine collects only its young objects: in minutes of 12 busy
    // panes it never collected the old ones. A terminal's old objects die all the time (every line
    // that leaves a full scrollback, the rows its renderer replaced), so a page of busy panes only
    // grew, by gigabytes an hour at 36. Every collection is a whole one instead: it marks what
    // lives (pauses of about 20 ms for 36 panes), most of it beside the page's thread.
    g_setenv("JSC_useGenerationalGC", "0", FALSE);
    trace_start("gl probed");

    std::string data = (std::filesystem::path(g_get_user_data_dir()) / "quorlane" / "webview").string();
    std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / "quorlane" / "webview").string();
    WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
    // What the engine does above its thresholds runs on the page's main thread at every check:
    // above the conservative one it empties its caches; above the strict one it also throws its
    // compiled code away, asks for a collection and hands free memory back to the system in one
    // synchronous sweep. A limit the page's own content passes (36 panes of full scrollbacks
    // need about a gigabyte), checked every second, made that the page's whole work, and once the
    // process had grown to gigabytes each sweep took longer than the second between them. So the
    // strict policy starts only near the limit, the limit is the engine's own (3 GB), and the
    // check, which reads the process's whole memory map, runs every 30 s (a read takes ~25 ms of
    // the page's thread: every second it was most of what an idle window cost, every 10 s still a
    // sixth of it). Collections while the page is busy are the page extension's part
    // (page_extension_main.cpp); it is never killed.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMiB);
    // The strict threshold first: the conservative one must stay below it, and the engine's default
    // strict threshold (0.5) refused a conservative one of 0.5, which left it at its default.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.9);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 30.0);
    web_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", store,
                                           "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(store);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
    std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(web_, scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
    // The page extension lies beside the program (as it is built and installed); without it the
    // pages take their events as script text.
    std::error_code ec;
    auto extension = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / kPageExtensionFolder;
    if (!ec && std::filesystem::is_directory(extension, ec))
        webkit_web_context_set_web_extensions_directory(web_, extension.c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_, TRUE);
        g_signal_connect(web_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window.quorlane { background-color: #090b11; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void GtkShell::attach(Dispatch dispatch) { dispatch_ = std::move(dispatch); }
void GtkShell::attach_output_ack(OutputAck ack) { output_ack_ = std::move(ack); }

void GtkShell::open_context_windows() {
    for (const WindowConfig& w : ctx_.windows) {
        WindowSpec spec{w.label, w.page, w.title, w.width, w.height, w.min_width, w.min_height};
        if (auto r = open(spec); !r) fatal("error while running the application: " + r.error());
    }
}

void GtkShell::run_loop() {
    guint watch = g_timeout_add_seconds(1, &GtkShell::watch_stalled_pages, this);
    gtk_main();
    g_source_remove(watch);
    flow_.close(); // no page takes events any more: emitters must not wait for one
}

// MainThread: one FIFO drained on the GTK thread keeps the order of posts.
void GtkShell::post(std::function<void()> fn) {
    bool schedule;
    {
        std::lock_guard lock(post_mutex_);
        schedule = posted_.empty();
        posted_.push_back(std::move(fn));
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_posted, this, nullptr);
}

// WindowHost.
bool GtkShell::exists(std::string_view label) { return windows_.contains(std::string(label)); }

void GtkShell::raise(std::string_view label) {
    Window* w = find(label);
    if (!w || !gtk_widget_get_visible(w->win)) return; // a hidden window stays hidden
    gtk_window_deiconify(GTK_WINDOW(w->win));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    gtk_window_present(GTK_WINDOW(w->win));
}

std::vector<std::string> GtkShell::labels() {
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
}

void GtkShell::destroy(std::string_view label) {
    if (Window* w = find(label)) gtk_widget_destroy(w->win);
}

Result<void> GtkShell::set_icon_overlay(std::string_view label, std::optional<std::span<const std::uint8_t>> rgba) {
    Window* w = find(label);
    if (!w) return {};
    if (!rgba) {
        gtk_window_set_icon(GTK_WINDOW(w->win), base_icon_);
        gtk_window_set_urgency_hint(GTK_WINDOW(w->win), FALSE);
        return {};
    }
    if (rgba->size() != RgbaImage32().size()) return err("overlay icon must be 32 x 32 RGBA");
    RgbaImage32 overlay;
    std::copy(rgba->begin(), rgba->end(), overlay.begin());
    RgbaImage32 shown = lay_overlay_on_icon(ctx_.icon, overlay);
    GdkPixbuf* p = pixbuf_from(shown);
    if (!p) return err("overlay icon could not be made");
    gtk_window_set_icon(GTK_WINDOW(w->win), p);
    g_object_unref(p);
    gtk_window_set_urgency_hint(GTK_WINDOW(w->win), TRUE);
    return {};
}

Result<void> GtkShell::open(const WindowSpec& spec) {
    if (spec.label.empty()) return err("a window needs a label");
    if (windows_.contains(spec.label)) return err(fmt::format("a window with the label `{}` already exists", spec.label));
    auto& w = graveyard_.emplace_back();
    w.shell = this;
    w.label = spec.label;
    w.events = std::make_unique<WindowQueue>(flow_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script(kBridgeScript);
    // A quoted placeholder becomes a JSON value, quotes and all.
    const auto put_json = [&script](std::string_view placeholder, const std::string& json) {
        const std::string quoted = fmt::format("\"{}\"", placeholder);
        script.replace(script.find(quoted), quoted.size(), json);
    };
    put_json(kBridgeLabelPlaceholder, json_dump(Json(spec.label)));
    put_json(kBridgeCaretBlinkPlaceholder, caret_blink_json_);
    w.bridge_key = uuid_v4();
    script.replace(script.find(kBridgeKeyPlaceholder), kBridgeKeyPlaceholder.size(), w.bridge_key);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content, "script-message-with-reply-received::quorlane", G_CALLBACK(&GtkShell::on_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorlane", nullptr);

    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content,
                                          "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
    // The terminals' WebGL renderer under a software GL is about half as fast as their DOM
    // renderer: without WebGL the page falls back to it, as on any WebGL failure.
    webkit_settings_set_enable_webgl(settings, gl_is_software() ? FALSE : TRUE);
    // Under a software GL the engine's compositor, which draws every frame of the page through the
    // GL and hands it to this process, was most of a key's way to the screen (a bare page took
    // 55 ms to show a key composited, 4 ms not) and a few percent of a core at rest. Without it
    // the page paints only what changed, on the CPU, straight into the window.
    if (gl_is_software())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA bg{9 / 255.0, 11 / 255.0, 17 / 255.0, 1.0};
    webkit_web_view_set_background_color(w.view, &bg);

    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&GtkShell::on_page_gone), &w);
    g_signal_connect(w.view, "user-message-received", G_CALLBACK(&GtkShell::on_page_message), &w);
    g_signal_connect(w.view, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(&GtkShell::on_create), &w);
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
    gtk_window_set_geometry_hints(GTK_WINDOW(w.win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon(GTK_WINDOW(w.win), base_icon_);
    gtk_container_add(GTK_CONTAINER(w.win), GTK_WIDGET(w.view));
    g_signal_connect(w.win, "delete-event", G_CALLBACK(&GtkShell::on_delete), &w);
    g_signal_connect(w.win, "destroy", G_CALLBACK(&GtkShell::on_destroy), &w);

    if (start_trace_enabled() && spec.label == "main") trace_page_stages(w.view);
    windows_[spec.label] = &w;
    webkit_web_view_load_uri(w.view, app_uri(spec.page).c_str());
    gtk_widget_show_all(w.win);
    trace_start("window shown");
    return {};
}

Window* GtkShell::find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
}

gboolean GtkShell::drain_posted(gpointer self) {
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

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
        // A new document: its bridge is not up yet, and nothing is in flight to it.
        w->events->page_loading();
        ++w->epoch;
    }
}

void GtkShell::on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->events->page_gone();
    w->page_extension = false; // until the next process says it has it
    ++w->epoch; // calls still on their way will not come back
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    bool elsewhere = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                     (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    if (elsewhere) {
        // Never an in-app view: web, mail and telephone links go to the system's handler.
        if (uri && w->shell->url_scheme_allowed(uri)) w->shell->launch_uri(uri, nullptr);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (is_app_uri(uri) || (uri && std::string_view(uri) == "about:blank")) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->win), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                            "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(w->win)));
    w->shell->track_message_box(box);
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         auto* sd = static_cast<WebKitScriptDialog*>(p);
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

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->events->ready() || w->events->listeners(kCloseRequested) == 0) return FALSE; // nobody to ask: close at once
    // A page that listens decides: it may ask the user and keep the window open, so there is
    // no deadline; it closes the window with window:destroy.
    w->shell->send_to(w, kCloseRequested, Json());
    return TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkShell* shell = w->shell;
    w->alive = false;
    if (w->drag_leave_idle) g_source_remove(w->drag_leave_idle);
    w->drag_leave_idle = 0;
    w->events->closed(); // its calls come back to a dead window and release nothing
    shell->windows_.erase(w->label);
    shell->on_main_window_event(w->label);
    if (shell->windows_.empty()) gtk_main_quit();
}

// Window "main" takes the SFTP windows with it, without asking their pages.
void GtkShell::on_main_window_event(const std::string& destroyed) {
    if (destroyed != "main") return;
    for (const std::string& label : labels())
        if (closes_with_main(label)) destroy(label);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(shell->ctx_.identity.product).c_str());
    webkit_application_info_set_version(info, 1, 9, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                         auto* s = static_cast<GtkShell*>(p);
                         Window* main = s->find("main");
                         return main ? main->view : nullptr;
                     }),
                     shell);
}

} // namespace ql::webview

namespace ql {

std::shared_ptr<DesktopShell> DesktopShell::create(const AppContext& context, ShellOptions options) {
    return std::make_shared<webview::GtkShell>(context, options);
}

} // namespace ql

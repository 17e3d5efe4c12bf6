#include "shell/gtk/native_window.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/page_assets.h"

namespace glyphwick::shell::gtk {

namespace {

constexpr const char* kScheme = "glyphwick";
constexpr const char* kPageURI = "glyphwick://app/";
constexpr const char* kPageOrigin = "glyphwick://app/";
constexpr const char* kHandlerName = "glyphwick";

// Runs fn on the GTK main thread (the default main context) at its next iteration.
template <typename F>
void onMainThread(F fn) {
    auto* heap = new F(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// Calls run off the main thread; at shutdown we wait for the ones still running.
class CallTracker {
public:
    void Begin() {
        std::lock_guard lock(mu_);
        ++running_;
    }
    void End() {
        std::lock_guard lock(mu_);
        if (--running_ == 0)
            cv_.notify_all();
    }
    void WaitIdle() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return running_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int running_ = 0;
};

class NativeShell final : public Shell {
public:
    NativeShell(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

    void MarkClosed() { closed_ = true; }
    bool Closed() const { return closed_; }

    void Emit(std::string_view name, const OrderedJson& payload) override {
        if (closed_)
            return;
        // JSON is valid JavaScript, so both the name and the record go in as literals.
        std::string script = fmt::format("window.__glyphwickEvent && window.__glyphwickEvent({}, {});",
                                         OrderedJson(std::string(name)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace),
                                         payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
        onMainThread([this, script = std::move(script)] {
            if (!closed_)
                webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

    Result<std::string> OpenFileDialog(const DialogOptions& options) override {
        return runDialog(options, GTK_FILE_CHOOSER_ACTION_OPEN);
    }
    Result<std::string> SaveFileDialog(const DialogOptions& options) override {
        return runDialog(options, GTK_FILE_CHOOSER_ACTION_SAVE);
    }

    Status OpenURL(std::string_view url) override {
        std::promise<Status> done;
        auto result = done.get_future();
        onMainThread([this, u = std::string(url), &done] {
            GError* error = nullptr;
            if (closed_ || gtk_show_uri_on_window(window_, u.c_str(), GDK_CURRENT_TIME, &error)) {
                done.set_value({});
                return;
            }
            std::string message = error->message;
            g_error_free(error);
            done.set_value(Fail(message));
        });
        return result.get();
    }

    void Minimise() override {
        onMainThread([this] {
            if (!closed_)
                gtk_window_iconify(window_);
        });
    }
    void ToggleMaximise() override {
        onMainThread([this] {
            if (closed_)
                return;
            if (gtk_window_is_maximized(window_))
                gtk_window_unmaximize(window_);
            else
                gtk_window_maximize(window_);
        });
    }
    void StartDrag() override {
        onMainThread([this] {
            if (closed_)
                return;
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
        });
    }
    void Quit() override { RequestQuit(); }

private:
    Result<std::string> runDialog(const DialogOptions& options, GtkFileChooserAction action) {
        std::promise<std::string> done;
        auto result = done.get_future();
        onMainThread([this, options, action, &done] {
            if (closed_) {
                done.set_value("");
                return;
            }
            bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), window_, action,
                                                                       save ? "保存" : "打开", "取消");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            if (!options.filter.pattern.empty()) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, options.filter.displayName.c_str());
                gtk_file_filter_add_pattern(filter, options.filter.pattern.c_str());
                gtk_file_chooser_add_filter(chooser, filter);
            }
            if (save) {
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                if (!options.defaultName.empty())
                    gtk_file_chooser_set_current_name(chooser, options.defaultName.c_str());
            }
            std::string path;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
                if (char* file = gtk_file_chooser_get_filename(chooser)) {
                    path = file;
                    g_free(file);
                }
            }
            g_object_unref(dialog);
            done.set_value(std::move(path));
        });
        return result.get();
    }

    GtkWindow* window_;
    WebKitWebView* view_;
    std::atomic<bool> closed_ = false;
};

struct WindowState {
    Backend* backend = nullptr;
    std::shared_ptr<NativeShell> shell;
    CallTracker calls;
    std::string title;
};

void serveAsset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = FindPageAsset(path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->body.data(),
                                                               static_cast<gssize>(asset->body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    // WebKit compares the scheme's content type whole: "text/css; charset=utf-8" is not CSS to it.
    std::string mediaType(asset->mediaType.substr(0, asset->mediaType.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mediaType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The headers replace the response's own, content type included.
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mediaType).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean onCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string body = text ? text : "";
    g_free(text);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    state->calls.Begin();
    std::thread([state, body = std::move(body), js, reply] {
        auto answer = HandleCall(*state->backend, body);
        std::string out = answer ? std::move(*answer) : ErrorAnswer(answer.error().Message());
        onMainThread([state, out = std::move(out), js, reply] {
            if (!state->shell->Closed()) {
                JSCValue* result = jsc_value_new_string(js, out.c_str());
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
        state->calls.End();
    }).detach();
    return TRUE;
}

void onDragDataReceived(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* state = static_cast<WindowState*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris)
        return;
    OrderedJson paths = OrderedJson::array();
    for (gchar** uri = uris; *uri; ++uri) {
        if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.push_back(std::string(file));
            g_free(file);
        }
    }
    g_strfreev(uris);
    if (!paths.empty())
        state->shell->Emit("shell:files-dropped", OrderedJson{{"paths", std::move(paths)}});
}

// The page only ever shows itself: other navigations (a dropped file, a stray link) are refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && g_str_has_prefix(uri, kPageOrigin))
            return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void onTitleChanged(WebKitWebView* view, GParamSpec*, gpointer user) {
    auto* state = static_cast<WindowState*>(user);
    const char* title = webkit_web_view_get_title(view);
    // The page may name its state in its title; the window keeps its own name otherwise.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : state->title.c_str());
}

}  // namespace

Status Init() {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Fail(fmt::format("cannot open display: {}", display ? display : ""));
    }
    return {};
}

WorkArea PrimaryWorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return {};
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

void RequestQuit() {
    onMainThread([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

Status RunWindow(Backend& backend, const WindowOptions& options) {
    TRY(Init());
    WindowState state;
    state.backend = &backend;
    state.title = options.title;

    std::string dataDir = (options.dataDir / "data").string();
    std::string cacheDir = (options.dataDir / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::glyphwick", G_CALLBACK(onCall), &state);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_ref(window);  // stays valid after a close destroys it
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                         static_cast<WindowState*>(user)->shell->MarkClosed();
                         if (gtk_main_level() > 0)
                             gtk_main_quit();
                     }),
                     &state);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(onTitleChanged), &state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), &state);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);

    state.shell = std::make_shared<NativeShell>(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
    gtk_widget_show_all(window);
    backend.Startup(state.shell);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageURI);

    gtk_main();

    state.shell->MarkClosed();
    backend.Shutdown();
    state.calls.WaitIdle();
    // Answers queued by the last calls release their replies here.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(window);
    g_object_unref(context);
    return {};
}

}  // namespace glyphwick::shell::gtk

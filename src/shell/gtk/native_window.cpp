#include "shell/gtk/native_window.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/call_threads.h"
#include "shell/page_assets.h"

namespace glyphwick::shell::gtk {

namespace {

constexpr const char* kScheme = "glyphwick";
constexpr const char* kPageURI = "glyphwick://app/";
constexpr const char* kPageOrigin = "glyphwick://app/";
constexpr const char* kHandlerName = "glyphwick";
constexpr std::string_view kClosed = "the window has closed";
// The web process's soft memory limit: at a third of it the process starts dropping caches. At 96 MiB
// the idle workbench sits above that mark, so the caches built while the page first drew are released.
constexpr unsigned kWebProcessMemoryLimitMiB = 96;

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

// An answer that the main thread hands to a call thread waiting for it; the first answer counts.
template <typename T>
class Waiter {
public:
    void Answer(Result<T> answer) {
        std::lock_guard lock(mu_);
        if (!answer_) {
            answer_.emplace(std::move(answer));
            cv_.notify_all();
        }
    }
    Result<T> Wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return answer_.has_value(); });
        return std::move(*answer_);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Result<T>> answer_;
};

class NativeShell final : public Shell, public std::enable_shared_from_this<NativeShell> {
public:
    NativeShell(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

    // Main thread: from now on nothing reaches the window, and every dialog or address launch still
    // open is abandoned with an error for the call waiting on it.
    void Close() {
        closed_ = true;
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& [id, abandon] : pending)
            abandon();
    }
    bool Closed() const { return closed_; }

    void Emit(std::string_view name, const OrderedJson& payload) override {
        if (closed_)
            return;
        // JSON is valid JavaScript, so both the name and the record go in as literals.
        std::string script = fmt::format("window.__glyphwickEvent && window.__glyphwickEvent({}, {});",
                                         OrderedJson(std::string(name)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace),
                                         payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
        onMainThread([self = shared_from_this(), script = std::move(script)] {
            if (!self->closed_)
                webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    Result<std::string> OpenFileDialog(const DialogOptions& options) override {
        return runDialog(options, GTK_FILE_CHOOSER_ACTION_OPEN);
    }
    Result<std::string> SaveFileDialog(const DialogOptions& options) override {
        return runDialog(options, GTK_FILE_CHOOSER_ACTION_SAVE);
    }

    // GTK offers the picture in every image type it can write (image/png among them), so it pastes into
    // a word processor as a picture; the clipboard keeps it after the call.
    Result<bool> CopyImage(std::string_view png) override {
        return waitOnMain<bool>([bytes = std::string(png)](NativeShell&, std::shared_ptr<Waiter<bool>> waiter) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
            GError* error = nullptr;
            const bool written = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                                                   bytes.size(), &error);
            // A loader is always closed, also after a failed write.
            const bool closed = loader && gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
            const bool ok = written && closed;
            GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
            if (pixbuf) {
                gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
                waiter->Answer(true);
            } else {
                waiter->Answer(Fail(std::string("图片无法放到剪贴板: ") + (error ? error->message : "not a PNG")));
            }
            if (error)
                g_error_free(error);
            if (loader)
                g_object_unref(loader);
        });
    }

    // Launched asynchronously: a handler that takes long (a stuck session bus, a slow portal) holds
    // neither the main loop nor, once the window closes, the exit.
    Status OpenURL(std::string_view url) override {
        return waitOnMain<void>([uri = std::string(url)](NativeShell& self, std::shared_ptr<Waiter<void>> waiter) {
            struct Launch {
                std::weak_ptr<NativeShell> shell;
                std::shared_ptr<Waiter<void>> waiter;
                GCancellable* cancel = g_cancellable_new();
                int id = 0;
            };
            auto* launch = new Launch{self.weak_from_this(), std::move(waiter)};
            launch->id = self.remember([launch] {
                g_cancellable_cancel(launch->cancel);
                launch->waiter->Answer(Fail(std::string(kClosed)));
            });
            GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(self.window_)));
            g_app_info_launch_default_for_uri_async(
                uri.c_str(), G_APP_LAUNCH_CONTEXT(context), launch->cancel,
                [](GObject*, GAsyncResult* result, gpointer data) {
                    auto* launch = static_cast<Launch*>(data);
                    GError* error = nullptr;
                    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                        launch->waiter->Answer({});
                    } else {
                        launch->waiter->Answer(Fail(std::string(error->message)));
                        g_error_free(error);
                    }
                    if (auto shell = launch->shell.lock())
                        shell->forget(launch->id);
                    g_object_unref(launch->cancel);
                    delete launch;
                },
                launch);
            g_object_unref(context);
        });
    }

    void Minimise() override {
        onMainThread([self = shared_from_this()] {
            if (!self->closed_)
                gtk_window_iconify(self->window_);
        });
    }
    void ToggleMaximise() override {
        onMainThread([self = shared_from_this()] {
            if (self->closed_)
                return;
            if (gtk_window_is_maximized(self->window_))
                gtk_window_unmaximize(self->window_);
            else
                gtk_window_maximize(self->window_);
        });
    }
    void StartDrag() override {
        onMainThread([self = shared_from_this()] {
            if (self->closed_)
                return;
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(self->window_, 1, x, y, GDK_CURRENT_TIME);
        });
    }
    void Quit() override { RequestQuit(); }

private:
    // Runs start on the main thread and waits for the answer it arranges. Once closed, or when the
    // window closes before start runs, the answer is the closed error; the main loop keeps running
    // until every call has ended (RunWindow), so a request posted just before the close is served.
    template <typename T, typename Start>
    Result<T> waitOnMain(Start start) {
        if (closed_)
            return Fail(std::string(kClosed));
        auto waiter = std::make_shared<Waiter<T>>();
        onMainThread([self = shared_from_this(), waiter, start = std::move(start)]() mutable {
            if (self->closed_)
                waiter->Answer(Fail(std::string(kClosed)));
            else
                start(*self, waiter);
        });
        return waiter->Wait();
    }

    // Main thread only: what Close does to a request still open.
    int remember(std::function<void()> abandon) {
        int id = ++lastId_;
        pending_.emplace(id, std::move(abandon));
        return id;
    }
    void forget(int id) { pending_.erase(id); }

    // Shown without a nested main loop (which a quit request could not end), answered from the
    // response signal, or abandoned by Close.
    Result<std::string> runDialog(const DialogOptions& options, GtkFileChooserAction action) {
        return waitOnMain<std::string>([options, action](NativeShell& self, std::shared_ptr<Waiter<std::string>> waiter) {
            bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
            struct Open {
                std::shared_ptr<NativeShell> shell;
                std::shared_ptr<Waiter<std::string>> waiter;
                GtkFileChooserNative* dialog = nullptr;
                int id = 0;
                void finish(Result<std::string> answer) {
                    waiter->Answer(std::move(answer));
                    g_signal_handlers_disconnect_by_data(dialog, this);
                    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
                    g_object_unref(dialog);
                    delete this;
                }
            };
            auto* open = new Open{self.shared_from_this(), std::move(waiter)};
            open->dialog = gtk_file_chooser_native_new(options.title.c_str(), self.window_, action,
                                                       save ? "保存" : "打开", "取消");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog);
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
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
            open->id = self.remember([open] { open->finish(Fail(std::string(kClosed))); });
            g_signal_connect(open->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                                 auto* open = static_cast<Open*>(data);
                                 std::string path;
                                 if (response == GTK_RESPONSE_ACCEPT) {
                                     if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                         path = file;
                                         g_free(file);
                                     }
                                 }
                                 open->shell->forget(open->id);
                                 open->finish(std::move(path));
                             }),
                             open);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
        });
    }

    GtkWindow* window_;
    WebKitWebView* view_;
    std::atomic<bool> closed_ = false;
    // Main thread only.
    std::map<int, std::function<void()>> pending_;
    int lastId_ = 0;
};

// The frameless window is resized from a thin band along its edges, wider at the corners; the web
// view covers the whole window, so the band is carved out of the view's pointer events.
constexpr int kResizeBand = 6;
constexpr int kResizeCorner = 16;

struct EdgeResize {
    GdkCursor* resize = nullptr;  // ours, while the pointer is in the band
    GdkCursor* page = nullptr;    // the page's cursor it replaced, put back when the pointer leaves
    GdkWindowEdge shown = GDK_WINDOW_EDGE_NORTH_WEST;
};

struct WindowState {
    Backend* backend = nullptr;
    std::shared_ptr<NativeShell> shell;
    CallThreads calls{[] { g_main_context_wakeup(nullptr); }};
    std::string title;
    const WindowOptions* options = nullptr;
    GtkWindow* window = nullptr;
    Placement placement;  // kept up to date from the window's configure and state events
    EdgeResize edge;
};

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = state->options->findAsset(path ? path : "/");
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
    JSCContext* js = jsc_value_get_context(value);
    auto answer = [](JSCContext* js, WebKitScriptMessageReply* reply, const std::string& out) {
        JSCValue* result = jsc_value_new_string(js, out.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    };
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    bool started = !state->shell->Closed() && state->calls.Start([state, body = std::move(body), js, reply, answer] {
        auto result = HandleCall(*state->backend, body);
        std::string out = result ? std::move(*result) : ErrorAnswer(result.error().Message());
        onMainThread([shell = state->shell, out = std::move(out), js, reply, answer] {
            if (!shell->Closed())
                answer(js, reply, out);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
    if (!started) {
        answer(js, reply, ErrorAnswer(kClosed));
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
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

// Which edge or corner of the window the pointer is over, if it is in the resize band.
std::optional<GdkWindowEdge> edgeAt(GtkWindow* window, double rootX, double rootY) {
    if (gtk_window_is_maximized(window) || !gtk_widget_get_realized(GTK_WIDGET(window)))
        return std::nullopt;
    int originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &originX, &originY);
    const double x = rootX - originX, y = rootY - originY;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    const bool left = x < kResizeBand, right = x >= width - kResizeBand;
    const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
    if (!left && !right && !top && !bottom)
        return std::nullopt;
    const bool nearLeft = x < kResizeCorner, nearRight = x >= width - kResizeCorner;
    const bool nearTop = y < kResizeCorner, nearBottom = y >= height - kResizeCorner;
    if ((top || left) && nearTop && nearLeft)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top || right) && nearTop && nearRight)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom || left) && nearBottom && nearLeft)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom || right) && nearBottom && nearRight)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

const char* cursorName(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

void leaveResizeBand(GtkWidget* view, EdgeResize& edge) {
    if (!edge.resize)
        return;
    if (GdkWindow* target = gtk_widget_get_window(view); target && gdk_window_get_cursor(target) == edge.resize)
        gdk_window_set_cursor(target, edge.page);
    g_clear_object(&edge.resize);
    g_clear_object(&edge.page);
}

// In the band the pointer shows the resize shape and the page sees no motion (so it cannot set its
// own cursor over ours); outside it the page's cursor comes back.
gboolean onViewMotion(GtkWidget* view, GdkEventMotion* event, gpointer user) {
    auto* state = static_cast<WindowState*>(user);
    auto edge = edgeAt(state->window, event->x_root, event->y_root);
    if (!edge) {
        leaveResizeBand(view, state->edge);
        return FALSE;
    }
    GdkWindow* target = gtk_widget_get_window(view);
    if (!target)
        return FALSE;
    GdkCursor* current = gdk_window_get_cursor(target);
    if (state->edge.resize && current == state->edge.resize && state->edge.shown == *edge)
        return TRUE;
    // The page's cursor from before the band; one the page set since (WebKit sets its cursor after the
    // web process answers, so it can land while we are in the band) replaces it.
    if (current != state->edge.resize) {
        g_clear_object(&state->edge.page);
        state->edge.page = current ? GDK_CURSOR(g_object_ref(current)) : nullptr;
    }
    g_clear_object(&state->edge.resize);
    state->edge.resize = gdk_cursor_new_from_name(gtk_widget_get_display(view), cursorName(*edge));
    state->edge.shown = *edge;
    gdk_window_set_cursor(target, state->edge.resize);
    return TRUE;
}

gboolean onViewLeave(GtkWidget* view, GdkEventCrossing*, gpointer user) {
    leaveResizeBand(view, static_cast<WindowState*>(user)->edge);
    return FALSE;
}

gboolean onViewPress(GtkWidget*, GdkEventButton* event, gpointer user) {
    auto* state = static_cast<WindowState*>(user);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    auto edge = edgeAt(state->window, event->x_root, event->y_root);
    if (!edge)
        return FALSE;
    gtk_window_begin_resize_drag(state->window, *edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

// The rectangle is the one the window has when not maximised, so a maximised close restores it next time.
gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer user) {
    auto* state = static_cast<WindowState*>(user);
    if (!gtk_window_is_maximized(GTK_WINDOW(widget))) {
        auto& rect = state->placement.rect;
        gtk_window_get_position(GTK_WINDOW(widget), &rect.x, &rect.y);
        gtk_window_get_size(GTK_WINDOW(widget), &rect.width, &rect.height);
    }
    return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer user) {
    static_cast<WindowState*>(user)->placement.maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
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
    // The web process takes JavaScriptCore's options from its environment. The page is an editor,
    // not a compute load: the optimising compilers cost the web process more memory at rest than they
    // ever save it in time. Set once, before the window's threads start; a user's own choice stands.
    g_setenv("JSC_useDFGJIT", "0", FALSE);
    g_setenv("JSC_useFTLJIT", "0", FALSE);
    // Without accelerated compositing (RunWindow) the DMA-BUF renderer has nothing to carry, and its
    // buffers and GL state in the window's process are wasted.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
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

std::vector<ScreenRect> WorkAreas() {
    std::vector<ScreenRect> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return areas;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

namespace {
// A quit asked for before the window loop runs (a signal during start-up) still ends it.
std::atomic<bool> quitRequested = false;
}  // namespace

void RequestQuit() {
    quitRequested = true;
    onMainThread([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

Status RunWindow(Backend& backend, const WindowOptions& options) {
    TRY(Init());
    // Held for the whole run: work that other threads post to the main loop is always queued for this
    // thread, even while no loop iterates (during Shutdown), and never run on the posting thread.
    g_main_context_acquire(nullptr);
    WindowState state;
    state.backend = &backend;
    state.title = options.title;
    state.options = &options;

    std::string dataDir = (options.dataDir / "data").string();
    std::string cacheDir = (options.dataDir / "cache").string();
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
    // The network process takes its settings before the first data manager exists.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    // Memory: the page is one local document that stays open all day. Past the soft limit the web
    // process drops its caches (decoded images, glyphs, compiled code) before it grows further; it is
    // never killed for it.
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // No back-forward page cache and small memory caches: there is only one page, served from memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, &state, nullptr);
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
    // Without accelerated compositing WebKit paints into the window's own buffer: no compositing
    // layers and tiles, and no GL stack (Mesa with LLVM) in the web process; this page has no
    // 3-D transforms or WebGL that would need it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    state.window = GTK_WINDOW(window);
    if (options.placement) {
        const auto& rect = options.placement->rect;
        state.placement = *options.placement;
        gtk_window_set_default_size(GTK_WINDOW(window), rect.width, rect.height);
        gtk_window_move(GTK_WINDOW(window), rect.x, rect.y);
        if (options.placement->maximised)
            gtk_window_maximize(GTK_WINDOW(window));
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
        state.placement.rect.width = options.width;
        state.placement.rect.height = options.height;
    }
    GdkGeometry hints{};
    hints.min_width = options.minWidth;
    hints.min_height = options.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_object_ref(window);  // stays valid after a close destroys it
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                         static_cast<WindowState*>(user)->shell->Close();
                         if (gtk_main_level() > 0)
                             gtk_main_quit();
                     }),
                     &state);
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), &state);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), &state);
    // Connected before WebKit's own handlers run (they are the class handlers), so the band is ours.
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(onViewMotion), &state);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onViewPress), &state);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(onViewLeave), &state);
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

    if (!quitRequested)
        gtk_main();

    state.shell->Close();
    if (options.onClosePlacement)
        options.onClosePlacement(state.placement);
    g_clear_object(&state.edge.resize);
    g_clear_object(&state.edge.page);
    state.calls.Close();
    backend.Shutdown();
    // The main loop keeps serving what the last calls posted (their answers, dialog requests) until
    // every one has ended.
    state.calls.JoinAll([] { g_main_context_iteration(nullptr, TRUE); });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(window);
    g_object_unref(context);
    g_main_context_release(nullptr);
    return {};
}

}  // namespace glyphwick::shell::gtk

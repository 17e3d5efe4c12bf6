/*
 * Runs SIGINT and SIGTERM through GLib unix signal sources attached to a private main context,
 * which a dedicated thread iterates until the object is destroyed. The constructor attaches both
 * sources before it starts that thread, and the destructor stops, wakes and joins the thread
 * before it releases the context.
 */
#include "app/shutdown_signals.h"

#include <csignal>
#include <thread>

#include <glib-unix.h>
#include <glib.h>

namespace glyphwick::app {

struct ShutdownSignals::Impl {
    std::function<void()> onSignal;
    GMainContext* context = g_main_context_new();
    std::jthread thread;

    // Returning G_SOURCE_CONTINUE keeps the source attached, so every later signal calls onSignal
    // again.
    static gboolean fired(gpointer self) {
        static_cast<Impl*>(self)->onSignal();
        return G_SOURCE_CONTINUE;
    }

    void watch(int signum) {
        GSource* source = g_unix_signal_source_new(signum);
        g_source_set_callback(source, &Impl::fired, this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    ~Impl() {
        thread.request_stop();
        // request_stop alone would leave the thread blocked in g_main_context_iteration; the
        // wakeup makes it return so the loop sees the stop, and the join must come before the
        // unref.
        g_main_context_wakeup(context);
        if (thread.joinable())
            thread.join();
        g_main_context_unref(context);
    }
};

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal) : impl_(std::make_unique<Impl>()) {
    impl_->onSignal = std::move(onSignal);
    impl_->watch(SIGINT);
    impl_->watch(SIGTERM);
    impl_->thread = std::jthread([impl = impl_.get()](std::stop_token stop) {
        g_main_context_push_thread_default(impl->context);
        while (!stop.stop_requested())
            g_main_context_iteration(impl->context, TRUE);
        g_main_context_pop_thread_default(impl->context);
    });
}

ShutdownSignals::~ShutdownSignals() = default;

}  // namespace glyphwick::app

/*
 * Holds the shell pointer atomically, so any thread can emit events or check readiness. Files to
 * open are queued under a mutex until the page collects them. RequestOpen appends and then emits
 * "app:open-files"; the page answers by calling TakeOpenRequests, which empties the queue.
 */
#include "bridge/shell_context.h"

#include <iterator>
#include <string>
#include <utility>

namespace glyphwick::bridge {

Status ShellContext::Require() const {
    if (!Shell())
        return Fail(std::string(kContextNotReady));
    return {};
}

void ShellContext::RequestOpen(std::vector<std::string> paths) {
    // An empty list neither queues nor emits.
    if (paths.empty())
        return;
    {
        std::lock_guard lock(openMu_);
        openRequests_.insert(openRequests_.end(), std::make_move_iterator(paths.begin()),
                             std::make_move_iterator(paths.end()));
    }
    // This is emitted after the lock is released. Before Startup the event is dropped, but the
    // paths stay queued.
    Emit("app:open-files", OrderedJson::object());
}

std::vector<std::string> ShellContext::TakeOpenRequests() {
    std::lock_guard lock(openMu_);
    // The exchange leaves the queue empty, so each path is handed out once.
    return std::exchange(openRequests_, {});
}

void ShellContext::Emit(std::string_view name, const OrderedJson& payload) {
    if (auto shell = Shell())
        shell->Emit(name, payload);
}

}  // namespace glyphwick::bridge

#pragma once
// Small pictures of each scene's first figure for the scene list. They are kept in a folder of the
// program's own, never in the scene's folder (packages stay clean), named for the workspace, the scene
// and the script they were drawn from: a changed script has no thumbnail until its next run makes one,
// and the stale picture is dropped.
// Thread-safe: requests are queued for one background thread (a headless, confined render each), so a
// run is never delayed; Shutdown stops the render in progress and joins the thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/result.h"
#include "figures/figure_renderer.h"

namespace glyphwick::thumbnails {

inline constexpr std::size_t kMaxBytes = 16 * 1024;

class Store {
public:
    // onMade(workspace, scene) is called from the background thread after a thumbnail was written.
    Store(std::filesystem::path dir, figures::Renderer& renderer,
          std::function<void(const std::string&, const std::string&)> onMade = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Queues a thumbnail of the scene's script as it is now; a request for the same scene that still
    // waits is replaced. Returns at once.
    void Request(std::string workspace, std::string scene, std::filesystem::path sceneDir);
    // The scene's workspace name and folder, resolved when its turn comes.
    using Resolve = std::function<Result<std::pair<std::string, std::filesystem::path>>()>;
    // As Request, resolving the workspace on the background thread: for callers that must not wait for
    // a workspace lease (a run's callbacks, which a workspace switch may be waiting for).
    void RequestResolved(std::string scene, Resolve resolve);
    // The PNG made from the scene's current script, or nullopt; a thumbnail of an older script is dropped.
    Result<std::optional<std::string>> Get(std::string_view workspace, std::string_view scene,
                                           const std::filesystem::path& sceneDir);
    // Drops every thumbnail of the scene.
    void Drop(std::string_view workspace, std::string_view scene);
    // Blocks until the queue is empty and no render is in progress (for tests and shutdown ordering).
    void WaitIdle();
    void Shutdown();

private:
    struct Job {
        std::string workspace, scene;
        std::filesystem::path sceneDir;
        Resolve resolve;  // when set, fills workspace and sceneDir first
    };
    void work(std::stop_token stop);
    void make(const Job& job);
    std::string prefix(std::string_view workspace, std::string_view scene) const;
    void dropExcept(std::string_view prefix, const std::filesystem::path& keep);

    const std::filesystem::path dir_;
    figures::Renderer& renderer_;
    std::function<void(const std::string&, const std::string&)> onMade_;
    std::mutex mu_;
    std::condition_variable_any changed_;
    std::deque<Job> queue_;  // guarded by mu_
    bool busy_ = false;      // guarded by mu_
    std::mutex files_;       // one writer or dropper of thumbnail files at a time
    std::jthread worker_;    // last: started once everything above exists
};

}  // namespace glyphwick::thumbnails

#pragma once
// The warm pool's bookkeeping: the slides kept running (one per scene, each with the generation of its
// launch so that late reports of an earlier launch are told apart), the slides being retired, the scenes
// given up, and every process launched until it has ended and nothing refers to it.
//
// Thread-safety: none of its own. The session holds its lock around every call; nothing here blocks,
// starts, stops or waits for a process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screening/scene_process.h"
#include "screening/window_control.h"

namespace glyphwick::screening {

struct Slide {
    using Clock = std::chrono::steady_clock;
    std::string scene;
    int index = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<SceneProcess> process;  // none while the placeholder waits for its launch
    WindowId window = 0;
    bool windowReady = false;
    bool frameReady = false;
    Clock::time_point launchedAt, frameReadyAt, activatedAt;
    WindowId stackedBelow = 0;
};

// A slide on its way out: minimised, then closed, then its process stopped.
struct Retiring {
    WindowId window = 0;
    std::shared_ptr<SceneProcess> process;
};

class Pool {
public:
    // The pages to keep warm: the one just left (so a step back is as quick as one forward), then the
    // current page and the next ones up to size pages.
    static std::vector<int> Desired(int current, int size, int count);

    // A new session: no slides, no failures remembered.
    void Reset();
    Slide* Find(const std::string& scene, std::uint64_t generation);
    const Slide* Find(const std::string& scene) const;
    bool Empty() const { return slides_.empty(); }
    bool Has(const std::string& scene) const { return slides_.contains(scene); }
    bool GivenUp(const std::string& scene) const { return failed_.contains(scene); }
    std::vector<std::string> GivenUpScenes() const { return {failed_.begin(), failed_.end()}; }
    // Every slide but that scene's, copied.
    std::vector<Slide> Others(const std::string& scene) const;

    // Stores a placeholder before the launch, so two overlapping reconciliations cannot start the scene
    // twice; its generation, or nullopt when the scene has a slide already or was given up.
    std::optional<std::uint64_t> Reserve(const std::string& scene, int index);
    void Unreserve(const std::string& scene, std::uint64_t generation);
    // Keeps the process until it ends; true when its placeholder is still there and now holds it.
    bool Launched(const std::string& scene, std::uint64_t generation, std::shared_ptr<SceneProcess> process);
    // The slide's window is prepared: a right-click on it opens the menu. False for a stale report.
    bool WindowShown(const std::string& scene, std::uint64_t generation, WindowId window);
    bool IsSlide(WindowId w) const { return windows_.contains(w); }

    struct Exit {
        bool ours = false;     // a slide of the pool (not a retired one, nor a stale report)
        WindowId window = 0;   // its window, gone now
        bool givenUp = false;  // its second failure in a row before showing a window
    };
    // A process ended: its slide leaves the pool.
    Exit Exited(const std::string& scene, std::uint64_t generation, std::chrono::milliseconds quickFailure);

    // Takes the slides outside the wanted pages out of the pool, and says which wanted pages have none.
    void Reconcile(const std::vector<std::string>& scenes, const std::vector<int>& wanted,
                   std::vector<Slide>& toRetire, std::vector<int>& toStart);
    // The session ends: every slide leaves the pool.
    std::vector<Slide> TakeAll();

    // A slide leaves for good: its end is no longer reported; it is minimised, closed and stopped later.
    void Retire(const Slide& slide);
    // The retiring slide of that generation, still to be minimised; nullopt once a stop has taken it.
    std::optional<Retiring> RetiringSlide(std::uint64_t generation) const;
    std::optional<Retiring> TakeRetiring(std::uint64_t generation);
    std::vector<Retiring> TakeAllRetiring();

    // Live processes, retiring ones included.
    std::vector<pid_t> ProcessIds() const;
    // Processes that have ended and that nothing else refers to; all of them when all is set.
    std::vector<std::shared_ptr<SceneProcess>> TakeEnded(bool all);

private:
    std::map<std::string, Slide> slides_;
    std::uint64_t generation_ = 0;
    std::set<std::uint64_t> retiringGenerations_;  // released at the session's request: their end is no news
    std::map<std::uint64_t, Retiring> retiring_;  // still to be minimised or closed
    std::set<WindowId> windows_;
    std::map<std::string, int> quickFailures_;
    std::set<std::string> failed_;
    // Every process ever launched, until it has ended and nothing refers to it; destroyed (joined)
    // only off its own watcher thread.
    std::vector<std::shared_ptr<SceneProcess>> processes_;
};

}  // namespace glyphwick::screening

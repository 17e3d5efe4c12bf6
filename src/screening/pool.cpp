/*
 * Keeps the warm pool's state in plain containers: slides_ holds one slide per scene, windows_
 * backs IsSlide, retiring_ and retiringGenerations_ track slides released on purpose,
 * quickFailures_ and failed_ count early crashes, and processes_ keeps every launched process. A
 * launch goes Reserve (a placeholder with a fresh generation), then Launched, then WindowShown,
 * and ends either in Exited or in removal by Reconcile or TakeAll, after which Retire marks its
 * generation. Every report carries the generation handed out by Reserve, and Find(scene,
 * generation) turns a report about an older launch into a no-op. TakeEnded releases a process only
 * once it has ended and the pool holds the last reference.
 */
#include "screening/pool.h"

#include <algorithm>
#include <iterator>

namespace glyphwick::screening {

// Example: current 3, size 2, count 10 gives {2, 3, 4}. At current 0 there is no previous page.
// Near the end, count clips the range, so current 9, size 2, count 10 gives {8, 9}. The result
// holds at most size + 1 pages.
std::vector<int> Pool::Desired(int current, int size, int count) {
    std::vector<int> desired;
    if (current > 0)
        desired.push_back(current - 1);
    for (int i = current; i < std::min(count, current + size); ++i)
        desired.push_back(i);
    return desired;
}

// generation_, the retiring records and processes_ are kept, so generations keep rising across
// sessions and a late report from the previous session never matches a new slide.
void Pool::Reset() {
    slides_.clear();
    quickFailures_.clear();
    failed_.clear();
}

// Matches only the slide of that exact launch: a report with an older generation for the same
// scene gets nullptr.
Slide* Pool::Find(const std::string& scene, std::uint64_t generation) {
    auto it = slides_.find(scene);
    if (it == slides_.end() || it->second.generation != generation)
        return nullptr;
    return &it->second;
}

const Slide* Pool::Find(const std::string& scene) const {
    auto it = slides_.find(scene);
    return it == slides_.end() ? nullptr : &it->second;
}

// Returned by value, so later changes to the pool do not alter the list.
std::vector<Slide> Pool::Others(const std::string& scene) const {
    std::vector<Slide> others;
    for (const auto& [name, slide] : slides_)
        if (name != scene)
            others.push_back(slide);
    return others;
}

// A given-up scene is refused as well as one already present. Generations are pre-incremented from
// 0, so the first is 1 and 0 never names a launch.
std::optional<std::uint64_t> Pool::Reserve(const std::string& scene, int index) {
    if (slides_.contains(scene) || failed_.contains(scene))
        return std::nullopt;
    Slide slide;
    slide.scene = scene;
    slide.index = index;
    slide.generation = ++generation_;
    slide.launchedAt = Slide::Clock::now();
    slides_.emplace(scene, slide);
    return slide.generation;
}

// Erases only this launch's entry; if the scene has exited and been reserved again since, the
// newer slide stays.
void Pool::Unreserve(const std::string& scene, std::uint64_t generation) {
    if (Find(scene, generation))
        slides_.erase(scene);
}

// The process is recorded before the check, so one whose placeholder is already gone is still
// listed by ProcessIds and later reaped by TakeEnded. False tells the caller that only the slide
// is gone.
bool Pool::Launched(const std::string& scene, std::uint64_t generation, std::shared_ptr<SceneProcess> process) {
    processes_.push_back(process);
    auto* slide = Find(scene, generation);
    if (!slide)
        return false;
    slide->process = std::move(process);
    return true;
}

// Erasing quickFailures_ means only failures in a row count toward giving up: a scene that once
// showed a window starts its count again. activatedAt and stackedBelow are cleared for the new
// window.
bool Pool::WindowShown(const std::string& scene, std::uint64_t generation, WindowId window) {
    auto* slide = Find(scene, generation);
    if (!slide)
        return false;
    slide->window = window;
    windows_.insert(window);
    slide->windowReady = true;
    slide->activatedAt = {};
    slide->stackedBelow = 0;
    quickFailures_.erase(scene);
    return true;
}

// Three outcomes. A retired generation is erased from the set, so it is matched once, and reports
// nothing. A stale generation reports nothing. Otherwise the slide leaves the pool and its window
// is returned.
Pool::Exit Pool::Exited(const std::string& scene, std::uint64_t generation, std::chrono::milliseconds quickFailure) {
    Exit exit;
    if (retiringGenerations_.erase(generation))
        return exit;  // a release the session asked for
    auto* slide = Find(scene, generation);
    if (!slide)
        return exit;  // stale: an earlier session's process, or one already stopped
    exit.ours = true;
    // Its window is gone, and its id may come back as another client's window.
    exit.window = slide->window;
    windows_.erase(exit.window);
    // A scene that keeps failing before its window shows is given up after its second failure rather
    // than restarted (and reported) for ever.
    const bool quick = !slide->windowReady && Slide::Clock::now() - slide->launchedAt < quickFailure;
    slides_.erase(scene);
    // Only WindowShown or Reset clears the count, so the second quick exit in a row brings it to
    // 2. The scene then joins failed_, and Reserve and Reconcile will not start it again.
    if (quick && ++quickFailures_[scene] >= 2) {
        failed_.insert(scene);
        exit.givenUp = true;
    }
    return exit;
}

// Example: wanted {2, 3, 4} and the pool holds scenes 1 and 3. Scene 1 goes to toRetire and leaves
// slides_. Scenes 2 and 4 go to toStart unless given up. Scene 3 stays. A removed slide's window
// stays in windows_ until Retire.
void Pool::Reconcile(const std::vector<std::string>& scenes, const std::vector<int>& wanted,
                     std::vector<Slide>& toRetire, std::vector<int>& toStart) {
    for (int i = 0; i < static_cast<int>(scenes.size()); ++i) {
        const auto& scene = scenes[i];
        const bool want = std::find(wanted.begin(), wanted.end(), i) != wanted.end();
        auto it = slides_.find(scene);
        if (want && it == slides_.end() && !failed_.contains(scene)) {
            toStart.push_back(i);
        } else if (!want && it != slides_.end()) {
            toRetire.push_back(it->second);
            slides_.erase(it);
        }
    }
}

// Empties windows_ at once, so IsSlide is false for every window straight away; quickFailures_ and
// failed_ are kept.
std::vector<Slide> Pool::TakeAll() {
    std::vector<Slide> taken;
    for (auto& [name, slide] : slides_)
        taken.push_back(slide);
    slides_.clear();
    windows_.clear();
    return taken;
}

// A placeholder without a process has no end to report. Only a launched slide goes into
// retiringGenerations_, which makes Exited ignore its end, and into retiring_ for the later
// minimise, close and stop.
void Pool::Retire(const Slide& slide) {
    if (slide.process) {
        retiringGenerations_.insert(slide.generation);
        retiring_[slide.generation] = Retiring{slide.window, slide.process};
    }
    windows_.erase(slide.window);
}

// Returns a copy and leaves the entry for TakeRetiring.
std::optional<Retiring> Pool::RetiringSlide(std::uint64_t generation) const {
    auto it = retiring_.find(generation);
    if (it == retiring_.end())
        return std::nullopt;
    return it->second;
}

// extract removes the entry and returns its node in one step, so only one caller can take a given
// generation.
std::optional<Retiring> Pool::TakeRetiring(std::uint64_t generation) {
    auto node = retiring_.extract(generation);
    if (node.empty())
        return std::nullopt;
    return std::move(node.mapped());
}

// retiringGenerations_ is not touched, so these processes' exits are still ignored.
std::vector<Retiring> Pool::TakeAllRetiring() {
    std::vector<Retiring> all;
    for (auto& [generation, slide] : retiring_)
        all.push_back(std::move(slide));
    retiring_.clear();
    return all;
}

// Covers all of processes_, stale and retiring ones included, skipping those that have ended.
std::vector<pid_t> Pool::ProcessIds() const {
    std::vector<pid_t> pids;
    for (const auto& p : processes_)
        if (!p->Ended())
            pids.push_back(p->Pid());
    return pids;
}

// stable_partition keeps the processes to retain at the front, in order. With all unset, a process
// moves out only if it has ended and use_count is 1, i.e. processes_ holds its only reference. The
// returned pointers then carry that last reference, so the caller decides where the destructor,
// which joins the watcher thread, runs.
std::vector<std::shared_ptr<SceneProcess>> Pool::TakeEnded(bool all) {
    auto split = std::stable_partition(processes_.begin(), processes_.end(), [&](const auto& p) {
        return !(all || (p->Ended() && p.use_count() == 1));
    });
    std::vector<std::shared_ptr<SceneProcess>> done(std::make_move_iterator(split),
                                                    std::make_move_iterator(processes_.end()));
    processes_.erase(split, processes_.end());
    return done;
}

}  // namespace glyphwick::screening

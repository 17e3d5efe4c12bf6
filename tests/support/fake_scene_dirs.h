#pragma once
// A scene resolver over one fixed workspace, and a clock that steps at every reading, for the stores
// that keep files in a scene directory. FakeSceneDirs is thread-safe; SteppingClock is not.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "layout/dirs.h"
#include "support/fixed_workspace.h"

namespace glyphwick::testing {

class FakeSceneDirs : public layout::SceneDirs {
public:
    explicit FakeSceneDirs(std::filesystem::path root) : workspace_(std::move(root)) {}
    Result<layout::SceneLease> LeaseScene(std::string_view name) override {
        if (!error_.empty())
            return Fail(error_);
        auto lease = TRY(workspace_.Current());
        auto dir = lease.Dir() / name;
        return layout::SceneLease{std::move(lease), std::string(name), std::move(dir)};
    }
    // Set before any concurrent use.
    void FailWith(std::string message) { error_ = std::move(message); }

private:
    FixedWorkspace workspace_;
    std::string error_;
};

// Starts at a fixed instant and moves on by a given step at every reading.
struct SteppingClock {
    std::chrono::system_clock::time_point next{std::chrono::nanoseconds(1'765'000'000'123'456'789)};
    std::chrono::nanoseconds step = std::chrono::seconds(1);
    std::chrono::system_clock::time_point operator()() {
        auto now = next;
        next += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
        return now;
    }
};

}  // namespace glyphwick::testing

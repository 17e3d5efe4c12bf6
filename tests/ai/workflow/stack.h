/*
 * Test harness that builds the whole AI code workflow from real members, in declaration order,
 * each taking references to those declared before it. Recorder collects every event the run
 * controller and workflow emit from their threads and lets a test block until a matching one
 * exists. GatedChat sits between CodeAI and the provider router, so a test can hold chat calls
 * while a session is in flight. Stack's destructor stops the workflow and runner first, so no
 * thread emits into a destroyed sink.
 */
#pragma once
// The AI workflow over the real services: scene store, runtime, runner and run controller, the chat
// client talking to the loopback fake server. Events are recorded and can be waited for.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/prompting/code_ai.h"
#include "ai/openai/client.h"
#include "ai/prompts/prompt_repository.h"
#include "ai/provider/router.h"
#include "ai/workflow/builder.h"
#include "ai/workflow/run_check.h"
#include "ai/workflow/workflow.h"
#include "fakes/chat_server.h"
#include "runctl/run_controller.h"
#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::ai::workflow::testing {

using namespace std::chrono_literals;

// One recorded event; the payload is stored by value as it was at emit time.
struct Event {
    std::string name;
    OrderedJson payload;
};

// Records events from any thread. Waits guard against a hang only; nothing here is timed.
class Recorder final : public events::EventSink {
public:
    // Appends under the lock and wakes every waiter, so each pending waitFor rescans the full
    // list.
    void Emit(std::string_view name, const OrderedJson& payload) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), payload});
        cv_.notify_all();
    }
    // Waits for the end of the session (succeeded, failed or interrupted) and returns its end event.
    Event waitEnd(const std::string& sessionId) {
        // Matches only end events that carry this sessionId, so end events of other sessions are
        // ignored.
        return waitFor([&](const Event& e) {
            return (e.name == "ai:workflow_succeeded" || e.name == "ai:workflow_failed" ||
                    e.name == "ai:workflow_interrupted") &&
                   e.payload.value("sessionId", "") == sessionId;
        });
    }
    Event waitName(std::string_view name, std::size_t nth = 1) {
        std::size_t seen = 0;
        return waitFor([&](const Event& e) { return e.name == name && ++seen == nth; });
    }
    template <typename P>
    Event waitFor(P match) {
        std::unique_lock lock(mu_);
        Event found;
        // The predicate scans the whole history, so an event emitted before the wait began still
        // satisfies it; the first match in emission order wins.
        bool ok = cv_.wait_for(lock, 120s, [&] {
            for (const auto& e : events_)
                if (match(e)) {
                    found = e;
                    return true;
                }
            return false;
        });
        // On the 120 s timeout, failure is reported without aborting the test, and a default Event
        // with an empty name is returned.
        EXPECT_TRUE(ok) << "event never came";
        return found;
    }
    // Returns a copy so callers can iterate without holding the lock while emitters keep
    // appending.
    std::vector<Event> all() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Names of the events, without the workflow's "ai:workflow_" prefix.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : all())
            out.push_back(e.name.starts_with("ai:workflow_") ? e.name.substr(12) : e.name);
        return out;
    }
    std::vector<Event> named(std::string_view name) {
        std::vector<Event> out;
        for (const auto& e : all())
            if (e.name == name)
                out.push_back(e);
        return out;
    }
    // After clearing, waits and queries see only events emitted later.
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Passes chat calls through, or holds them at the door until opened: a test acts while the AI call is
// known to be under way.
class GatedChat final : public ai::provider::ChatClient {
public:
    explicit GatedChat(ai::provider::ChatClient& inner) : inner_(inner) {}
    // entered_ rises before the call blocks, so waitEntered can see calls still held at the gate.
    Result<std::string> Chat(std::stop_token stop, const ai::provider::ChatRequest& request) override {
        {
            std::unique_lock lock(mu_);
            ++entered_;
            cv_.notify_all();
            // The stop_token overload needs condition_variable_any; the wait ends when the gate
            // opens or a stop is requested, and either way the call goes on to the inner client.
            cv_.wait(lock, stop, [&] { return open_; });
        }
        return inner_.Chat(stop, request);
    }
    // Only calls that arrive after closing are held; calls already past the gate continue.
    void close() { set(false); }
    void open() { set(true); }
    // Counts all calls ever entered, not just those currently held.
    void waitEntered(int count = 1) {
        std::unique_lock lock(mu_);
        EXPECT_TRUE(cv_.wait_for(lock, 60s, [&] { return entered_ >= count; }));
    }

private:
    void set(bool open) {
        std::lock_guard lock(mu_);
        open_ = open;
        cv_.notify_all();
    }
    ai::provider::ChatClient& inner_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    // Starts open, so chat calls pass straight through unless a test closes the gate.
    bool open_ = true;
    int entered_ = 0;
};

// Wraps the old text in Acode markers and the new text in Bcode markers; Patch("a", "b") gives
// ">>>Acode\na\n<<<Acode\n>>>Bcode\nb\n<<<Bcode\n".
inline std::string Patch(std::string_view before, std::string_view after) {
    return fmt::format(">>>Acode\n{}\n<<<Acode\n>>>Bcode\n{}\n<<<Bcode\n", before, after);
}

// A figure whose window stays open until it is stopped.
inline constexpr std::string_view kFigure = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0])\nplt.show()\n";

// Members are built top to bottom and destroyed in reverse, so each service must be declared after
// everything it references.
struct Stack {
    ::glyphwick::testing::TempAppRoot root;
    ::glyphwick::testing::FixedLocations locations;
    workspaces::Manager workspaces;
    store::Store scenes{workspaces};
    env::Manager runtime{workspaces, locations};
    Recorder sink;  // outlives the runner and the workflow, whose threads emit
    runner::Runner runner{locations, ::glyphwick::testing::SharedLauncher()};
    runctl::SceneRunController runs{workspaces, scenes, runtime, runner, sink};
    fakes::ChatServer chat;
    ai::provider::Router router{ai::provider::FreeClient(std::make_unique<ai::openai::Client>()),
                                ai::provider::CustomClient(std::make_unique<ai::openai::Client>())};
    ai::prompts::PromptRepository prompts{{}, std::span(ai::prompts::kCodePrompts, ai::prompts::kCodePromptsCount)};
    GatedChat gate{router};
    prompting::CodeAI ai{gate, prompts};
    CodeBuilder builder{ai};
    RunExecutor executor{runs, ::glyphwick::testing::SharedLauncher()};
    CodeWorkflow workflows{builder, executor, sink};

    // The body runs after every member is constructed; it creates workspace "甲", which code() uses
    // by default.
    Stack() {
        ::glyphwick::testing::EnsureXvfb();
        ::glyphwick::testing::KeepMatplotlibOffHome();
        locations.runtime = ::glyphwick::testing::SharedRuntime();
        locations.archive = root / "resources/runtime/runtime.7z";
        locations.extractor = root / "resources/runtime/7zip/7za";
        locations.temp = root / "runtime.tmp";
        EXPECT_TRUE(workspaces.Create("甲"));
    }
    // Stops the workflow before the runner, while the sink and the services they use are still
    // alive.
    ~Stack() {
        workflows.Shutdown();
        runner.Shutdown();
    }

    ai::provider::Settings settings() const {
        // Points the custom provider at the fake server's /v1 endpoint.
        return {.mode = "custom", .url = chat.URL() + "/v1", .key = "k", .model = "m"};
    }
    // A scene of the current workspace holding code.
    void scene(std::string_view name, std::string_view code) { ASSERT_TRUE(scenes.SaveScript(name, code)); }
    // Reads root/Scripts/<workspace>/<name>/main.py.
    std::string code(std::string_view name, std::string_view workspace = "甲") {
        return ::glyphwick::testing::ReadFile(root / "Scripts" / workspace / name / "main.py");
    }
    // Only kOptimize gets an instruction and only kRepair gets error text; other kinds leave both
    // empty.
    Request request(std::string_view kind, std::string_view scene, std::string_view code, int maxAttempts = 8) {
        return Request{.kind = std::string(kind),
                       .sceneName = std::string(scene),
                       .currentCode = std::string(code),
                       .instruction = kind == kOptimize ? "把线改成红色" : "",
                       .errorText = kind == kRepair ? "ZeroDivisionError\nTraceback: division by zero" : "",
                       .selection = {},
                       .maxAttempts = maxAttempts,
                       .settings = settings()};
    }
    // Starts a session and waits for its end event.
    Event run(Request request) {
        auto session = workflows.Start(std::move(request));
        EXPECT_TRUE(session) << (session ? "" : session.error().Message());
        // When the start fails, the failure is already reported and an empty Event is returned
        // without waiting.
        if (!session)
            return {};
        return sink.waitEnd(session->id);
    }
    // Gives the user prompts in the order the fake server received the requests.
    std::vector<std::string> userPrompts() {
        std::vector<std::string> out;
        for (const auto& r : chat.Requests())
            out.push_back(r.UserPrompt());
        return out;
    }
};

}  // namespace glyphwick::ai::workflow::testing

#pragma once
// Whether AI settings work, before a real request fails in the middle of a repair: the connection
// test of the provider dialog (the smallest chat request and the service's model list, answered in
// plain words) and the search for model servers running on this computer.
//
// Thread-safe: calls keep no state between them and may run at once; Shutdown stops every call in
// progress (each ends at once with its own answer) and those that come later.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/openai/client.h"
#include "ai/presets/presets.h"
#include "ai/provider/chat_client.h"
#include "core/json.h"

namespace glyphwick::ai::connection {

// The answer of a test. message is always set and never carries the key; latencyMs is set when the
// service answered at all.
struct Outcome {
    bool ok = false;
    std::string message;
    std::vector<std::string> models;
    std::optional<long long> latencyMs;
};
// {"ok", "message", "models", "latencyMs"}; latencyMs only when set.
OrderedJson ToJson(const Outcome& outcome);

struct LocalServer {
    std::string name;
    std::string url;
};
OrderedJson ToJson(const LocalServer& server);  // {"name", "url"}

struct Limits {
    std::chrono::milliseconds test{std::chrono::seconds(20)};  // the whole test
    std::chrono::milliseconds local{1500};                     // each local server; they are asked at once
};

class Connections {
public:
    using BaseURLSource = std::function<std::string()>;
    // presets must outlive the service; freeBaseURL gives the free endpoint (empty: none).
    Connections(const std::vector<presets::Preset>& presets, BaseURLSource freeBaseURL, Limits limits = {});
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Tests the given settings (not the saved ones): the smallest chat request and, beside it, the
    // model list, both within the test limit.
    Outcome Test(const provider::Settings& settings);
    // The local presets that answer on this computer now (a model list at their loopback address, no
    // name looked up), in the presets' order.
    std::vector<LocalServer> DetectLocal();
    // The free mode has an endpoint in this build or environment.
    bool FreeAvailable() const;
    const std::vector<presets::Preset>& Presets() const { return presets_; }
    void Shutdown();

private:
    const std::vector<presets::Preset>& presets_;
    BaseURLSource freeBaseURL_;
    Limits limits_;
    openai::Client tests_;
    openai::Client locals_;
    std::stop_source lifetime_;
};

}  // namespace glyphwick::ai::connection

// A call as the page sends it: the request body decoded, the method looked up, its arguments decoded
// and bound by type. The answer is always one JSON object holding either "result" or "error".
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "core/json.h"
#include "shell/shell.h"

namespace bridge = glyphwick::bridge;
using glyphwick::Json;
using glyphwick::OrderedJson;

namespace {

// Binds five methods with different argument shapes: two strings, an integer and a bool, a string
// list, one JSON record, and no arguments. The fuzzer reaches every kind of argument decoding
// through these.
class FuzzBackend final : public glyphwick::shell::Backend {
public:
    FuzzBackend() {
        dispatcher_.Bind<std::string, std::string>("SaveScript", [](const std::string& name, const std::string& code) {
            return glyphwick::Result<OrderedJson>(OrderedJson{{"name", name}, {"bytes", code.size()}});
        });
        dispatcher_.Bind<std::int64_t, bool>("SetZoom", [](std::int64_t level, bool on) {
            return glyphwick::Result<OrderedJson>(OrderedJson{level, on});
        });
        dispatcher_.Bind<std::vector<std::string>>("ExportWorkspacePackage", [](const std::vector<std::string>& names) {
            return glyphwick::Result<OrderedJson>(OrderedJson(names));
        });
        // The record's fields are read one by one. A failed read ends the call through TRY and
        // becomes its error.
        dispatcher_.Bind<Json>("SaveAISettings", [](const Json& record) -> glyphwick::Result<OrderedJson> {
            auto model = TRY(bridge::TextField("SaveAISettings", record, "model"));
            auto timeout = TRY(bridge::IntField("SaveAISettings", record, "timeoutSeconds"));
            return OrderedJson{{"model", model}, {"timeout", timeout}};
        });
        dispatcher_.Bind<>("GetScriptList", [] { return glyphwick::Result<OrderedJson>(OrderedJson::array()); });
    }
    void Startup(std::shared_ptr<glyphwick::shell::Shell>) override {}
    void Shutdown() override {}
    glyphwick::Result<OrderedJson> Call(std::string_view method, const Json& args) override {
        // An unknown method is answered with the missing-method message before it reaches the
        // dispatcher.
        if (!dispatcher_.Has(method))
            return glyphwick::Fail(bridge::MissingMethodMessage(method));
        return dispatcher_.Call(method, args);
    }

private:
    bridge::Dispatcher dispatcher_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the methods are bound once and reused by every fuzz input.
    static FuzzBackend backend;
    auto answer = glyphwick::shell::HandleCall(backend, std::string_view(reinterpret_cast<const char*>(data), size));
    // Without an answer there is nothing to check.
    if (!answer)
        return 0;
    auto parsed = glyphwick::json::Parse(*answer);
    // The answer must parse as an object with exactly one member: "result" of any kind, or "error"
    // as a string. Anything else aborts, so the fuzzer records the input.
    if (!parsed || !parsed->is_object() || parsed->size() != 1 ||
        !(parsed->contains("result") || (parsed->contains("error") && (*parsed)["error"].is_string())))
        std::abort();
    return 0;
}

#pragma once
// What a desktop shell offers the backend, and what it needs from the backend it hosts.
// Two shells exist: the native window (shell/gtk) and the loopback server (shell/http).

#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::shell {

struct FileFilter {
    std::string displayName;  // "Glyphwick 场景包 (*.gwk)"
    std::string pattern;      // "*.gwk"
};

struct DialogOptions {
    std::string title;
    std::string defaultName;
    FileFilter filter;
};

// The shell context handed to the backend at start-up. Every operation may be called from any thread.
class Shell {
public:
    virtual ~Shell() = default;
    // Sends a named event with one JSON record to the page; dropped once the shell has closed.
    virtual void Emit(std::string_view name, const OrderedJson& payload) = 0;
    // The chosen path, or an empty text when the user cancelled.
    virtual Result<std::string> OpenFileDialog(const DialogOptions& options) = 0;
    virtual Result<std::string> SaveFileDialog(const DialogOptions& options) = 0;
    virtual Status OpenURL(std::string_view url) = 0;
    // Puts a PNG picture on the desktop clipboard; false when this shell has no clipboard of its own
    // (the page then writes it with the browser's clipboard).
    virtual Result<bool> CopyImage(std::string_view png) {
        (void)png;
        return false;
    }
    virtual void Minimise() = 0;
    virtual void ToggleMaximise() = 0;
    virtual void StartDrag() = 0;
    virtual void Quit() = 0;
};

// The bound object a shell hosts.
class Backend {
public:
    virtual ~Backend() = default;
    // The shell exists; from now on events reach the page.
    virtual void Startup(std::shared_ptr<Shell> shell) = 0;
    // The window has closed (or the server stops); calls may still be in flight.
    virtual void Shutdown() = 0;
    // A bound method by name with its JSON argument array: the result, or the error for the page.
    virtual Result<OrderedJson> Call(std::string_view method, const Json& args) = 0;
};

// Answers one call request body {"method": "...", "args": [...]} with the JSON text {"result": ...}
// or {"error": "message"}. A body that is not such a request is an error of its own.
Result<std::string> HandleCall(Backend& backend, std::string_view body);
// The answer text for an error: {"error": "message"}.
std::string ErrorAnswer(std::string_view message);

}  // namespace glyphwick::shell

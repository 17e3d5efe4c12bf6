#pragma once
// The loopback server: the page and its calls over HTTP on 127.0.0.1, for development, headless use
// and end-to-end tests. Every request carries the start's random token; see DESIGN.md for the contract.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace glyphwick::shell::http {

struct ServeOptions {
    int port = 0;            // 0: any free port
    bool testHooks = false;  // POST /api/test/dialog sets what the file dialogs answer
};

class LoopbackServer {
public:
    explicit LoopbackServer(ServeOptions options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1 only.
    Status Bind();
    int Port() const;
    // "http://127.0.0.1:PORT/?token=TOKEN", the address to hand to a browser.
    std::string URL() const;

    // Hands the backend its shell (Startup), calls ready() once the backend may be reached, serves
    // until Stop() or the page's Quit, then shuts the backend down (Shutdown).
    template <typename Ready>
    Status Run(Backend& backend, Ready&& ready) {
        return run(backend, std::function<void()>(std::forward<Ready>(ready)));
    }
    // Ends Run; callable from any thread, also before Run has started serving.
    void Stop();

private:
    Status run(Backend& backend, std::function<void()> ready);
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace glyphwick::shell::http

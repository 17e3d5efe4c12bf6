#pragma once
// A later start of the program hands the files it was asked to open to the running instance, over the
// single-instance lock's socket. The request carries a secret that the running instance keeps in the
// user's configuration folder (mode 0600), so no other account on the machine can make it open files.
//
// Request: "open <secret hex>\n" then one absolute path per line, then an empty line.
// Answer: "ok\n", or "error <message>\n".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace glyphwick::app {

// A new random secret, written to `file` (mode 0600) for later starts to read.
Result<std::string> NewHandoffSecret(const std::filesystem::path& file);

// Sends the files to the instance listening on 127.0.0.1:port; fails with its answer's message.
Status HandOff(std::uint16_t port, const std::filesystem::path& secretFile, const std::vector<std::string>& paths);

// Accepts requests on the lock's listening socket until destroyed. Thread-safe; the handler runs on
// the listener's own thread.
class HandoffListener {
public:
    using Handler = std::function<void(std::vector<std::string> paths)>;
    HandoffListener(int socket, std::string secret, Handler handler);
    ~HandoffListener();
    HandoffListener(const HandoffListener&) = delete;
    HandoffListener& operator=(const HandoffListener&) = delete;

private:
    void run(std::stop_token stop);
    void serve(int connection);

    int socket_;
    std::string secret_;
    Handler handler_;
    std::jthread thread_;
};

// The file arguments a start may open: absolute paths of .gwk and .gwkw files.
Result<std::vector<std::string>> OpenablePaths(const std::vector<std::string>& args,
                                               const std::filesystem::path& workingDir);

}  // namespace glyphwick::app

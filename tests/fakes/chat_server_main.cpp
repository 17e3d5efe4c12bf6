// The fake chat-completions server as a program for end-to-end tests: prints its base URL on one
// line, serves until SIGINT or SIGTERM. Its script can be given as a file or posted to /fake/script;
// GET /fake/requests lists what it received.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "fakes/chat_server.h"

int main(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

    glyphwick::fakes::ChatServer server;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            auto script = nlohmann::json::parse(file, nullptr, false);
            auto loaded = script.is_discarded() ? glyphwick::Fail("script: not JSON") : server.LoadScript(script);
            if (!loaded) {
                std::cerr << argv[i] << ": " << loaded.error().Message() << "\n";
                return 2;
            }
        } else {
            std::cerr << "usage: fake_chat_server [--script file.json]\n";
            return 2;
        }
    }
    std::cout << server.URL() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

// The fake update host as a program for end-to-end tests of the page: publishes one release and prints
// {"manifestURL", "caFile", "publicKey"} on one line, then serves until SIGINT or SIGTERM.
//   fake_update_host VERSION [FILE]   FILE's bytes are the release (a short text when absent)
#include <csignal>
#include <iostream>

#include "core/fs.h"
#include "fakes/update_host.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: fake_update_host VERSION [FILE]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

    std::string bytes = "#!/bin/sh\necho glyphwick stub\n";
    if (argc == 3) {
        auto file = glyphwick::fs::ReadFile(argv[2]);
        if (!file) {
            std::cerr << file.error().Message() << "\n";
            return 2;
        }
        bytes = *file;
    }
    glyphwick::fakes::UpdateHost host;
    host.Publish(argv[1], "/files/glyphwick-release.bin", bytes);
    nlohmann::json info = {
        {"manifestURL", host.ManifestURL()}, {"caFile", host.CAFile()}, {"publicKey", host.PublicKey()}};
    std::cout << info.dump() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

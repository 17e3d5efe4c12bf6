#pragma once
// Whether this test runs in a network of its own with loopback alone (tests/app/isolated_net): only
// then may it try a name lookup, which fails at once there and cannot leave the machine.

#include <fstream>
#include <sstream>
#include <string>

namespace glyphwick::testing {

inline bool OnlyLoopbackNetwork() {
    std::ifstream dev("/proc/self/net/dev");
    if (!dev)
        return false;
    std::string line;
    int interfaces = 0;
    bool onlyLoopback = true;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;  // the two heading lines
        std::istringstream name(line.substr(0, colon));
        std::string interface;
        name >> interface;
        ++interfaces;
        onlyLoopback = onlyLoopback && interface == "lo";
    }
    return interfaces > 0 && onlyLoopback;
}

}  // namespace glyphwick::testing

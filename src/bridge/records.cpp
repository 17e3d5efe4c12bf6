#include "bridge/records.h"

#include <string>

namespace glyphwick::bridge {

OrderedJson EventPayload(std::string_view filename, std::string_view message) {
    OrderedJson out = OrderedJson::object();
    if (!filename.empty())
        out["filename"] = std::string(filename);
    if (!message.empty())
        out["message"] = std::string(message);
    return out;
}

}  // namespace glyphwick::bridge

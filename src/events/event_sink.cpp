/*
 * Builds the small filename and message payload shared by simple events; with both empty it is an
 * empty object.
 */
#include "events/event_sink.h"

#include <string>

namespace glyphwick::events {

OrderedJson EventPayload(std::string_view filename, std::string_view message) {
    OrderedJson out = OrderedJson::object();
    if (!filename.empty())
        out["filename"] = std::string(filename);
    if (!message.empty())
        out["message"] = std::string(message);
    return out;
}

}  // namespace glyphwick::events

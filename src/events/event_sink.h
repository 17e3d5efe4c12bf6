#pragma once
// Where services send the page's events. The bridge provides the sink that reaches whichever shell
// runs; tests hand in a recorder.

#include <string_view>

#include "core/json.h"

namespace glyphwick::events {

// Emit may be called from any thread, also after the page has gone (the event is then dropped).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void Emit(std::string_view name, const OrderedJson& payload) = 0;
};

// The payload of simple events: "filename" and "message", each left out when empty.
OrderedJson EventPayload(std::string_view filename, std::string_view message);

}  // namespace glyphwick::events

#pragma once
// Running one libcurl transfer so that a stop request ends it at once. Thread-safe: each call has its
// own multi handle.

#include <curl/curl.h>

#include <stop_token>
#include <string_view>

#include "core/result.h"

namespace glyphwick::net {

// Runs the prepared easy handle to its end on a multi handle of its own, so a stop wakes the wait in
// any phase (name lookup, connect, a stalled body). Returns the transfer's own result code; a stop
// fails with `cancelled`, a multi handle that cannot be made or refuses the transfer with `refused`.
// Leaving removes an unfinished transfer, which closes its connection.
Result<CURLcode> Perform(std::stop_token stop, CURL* easy, std::string_view cancelled, std::string_view refused);

}  // namespace glyphwick::net

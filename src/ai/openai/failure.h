#pragma once
// How a call of the client failed, for callers that explain failures in their own words (the
// connection test) or act on them (a model that refuses pictures). The error's message stays the
// user's text; its code tells the failures apart.

#include <string>

#include "core/result.h"

namespace glyphwick::ai::openai {

enum class Failure {
    Refused,    // before any traffic (settings or address); also any error without a code of this module
    Resolve,    // the host name was not found
    Connect,    // nothing accepted the connection
    TLS,        // the encrypted connection could not be made
    Timeout,    // the call's deadline passed
    Cancelled,  // the caller stopped the call
    Transport,  // any other transport failure
    Status,     // the service answered with a failed status (StatusOf tells which)
    Reply,      // the service answered, but not in a form that could be read
};

Error FailureError(Failure failure, std::string message);
Error StatusError(long status, std::string message);

Failure FailureOf(const Error& error);
// The failed status the service answered with; 0 when the failure was another.
long StatusOf(const Error& error);

}  // namespace glyphwick::ai::openai

/*
 * Codes errors with a std::error_code: Failure values in one category and HTTP statuses in
 * another. Callers can then tell failures apart while the message stays the user's text. The
 * readers compare the error's category with these two instances.
 */
#include "ai/openai/failure.h"

#include <utility>

namespace glyphwick::ai::openai {
namespace {

class FailureCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "chat-failure"; }
    std::string message(int value) const override { return "chat failure " + std::to_string(value); }
};

class StatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "chat-status"; }
    std::string message(int value) const override { return "HTTP status " + std::to_string(value); }
};

// std::error_category compares by address, so makers and readers must share these single
// instances.
const FailureCategory kFailures;
const StatusCategory kStatuses;

}  // namespace

Error FailureError(Failure failure, std::string message) {
    return Error(std::move(message), std::error_code(static_cast<int>(failure), kFailures));
}

Error StatusError(long status, std::string message) {
    return Error(std::move(message), std::error_code(static_cast<int>(status), kStatuses));
}

Failure FailureOf(const Error& error) {
    if (error.Code().category() == kStatuses)
        return Failure::Status;
    if (error.Code().category() == kFailures)
        return static_cast<Failure>(error.Code().value());
    // Any error made elsewhere, with any other category, reads as Refused.
    return Failure::Refused;
}

long StatusOf(const Error& error) { return error.Code().category() == kStatuses ? error.Code().value() : 0; }

}  // namespace glyphwick::ai::openai

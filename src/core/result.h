#pragma once
// Error values: every operation that can fail returns Result<T>; one message travels to the page.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace glyphwick {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::error_code code = {}, std::string kind = {})
        : message_(std::move(message)), code_(code), kind_(std::move(kind)) {}

    // "<context>: <cause>", keeping the cause's code and kind so callers can still test them.
    static Error Wrap(std::string_view context, const Error& cause);
    // An operating-system failure: "<op> <path>: <description>", like the file system reports it.
    static Error FromCode(std::string_view op, std::string_view path, std::error_code code);
    static Error FromErrno(std::string_view op, std::string_view path, int err);

    const std::string& Message() const { return message_; }
    std::error_code Code() const { return code_; }
    // A label for errors that callers branch on (for example the AI workflow's build errors).
    const std::string& Kind() const { return kind_; }

    bool IsNotExist() const;

private:
    std::string message_;
    std::error_code code_;
    std::string kind_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace glyphwick

// Propagates the error of a Result, else yields its value (GCC statement expression).
#define TRY(expr)                                                       \
    ({                                                                  \
        auto _gw_try = (expr);                                          \
        if (!_gw_try.has_value()) [[unlikely]]                          \
            return std::unexpected(std::move(_gw_try).error());         \
        std::move(_gw_try).value();                                     \
    })

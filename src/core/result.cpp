/*
 * Builds Error messages in fixed shapes. Wrap prefixes a context and keeps the cause's code and
 * kind, and FromCode lower-cases the first letter of the system description.
 */
#include "core/result.h"

#include <fmt/format.h>

#include <cctype>

namespace glyphwick {

Error Error::Wrap(std::string_view context, const Error& cause) {
    return Error(fmt::format("{}: {}", context, cause.message_), cause.code_, cause.kind_);
}

Error Error::FromCode(std::string_view op, std::string_view path, std::error_code code) {
    auto description = code.message();
    // "No such file or directory" thus reads "open /a/b: no such file or directory".
    if (!description.empty())
        description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
    if (path.empty())
        return Error(fmt::format("{}: {}", op, description), code);
    return Error(fmt::format("{} {}: {}", op, path, description), code);
}

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
    return FromCode(op, path, std::error_code(err, std::generic_category()));
}

bool Error::IsNotExist() const {
    // Comparing with an errc goes through the category's equivalence, so ENOENT matches in both
    // the generic and system categories.
    return code_ == std::errc::no_such_file_or_directory;
}

}  // namespace glyphwick

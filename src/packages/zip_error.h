#pragma once
// libzip's open failures as errors. Internal to packages.

#include <zip.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/result.h"

namespace glyphwick::packages {

// "<path>: <libzip's description of code>".
inline Error ZipOpenError(const std::filesystem::path& path, int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error out(fmt::format("{}: {}", fs::PathText(path), zip_error_strerror(&error)));
    zip_error_fini(&error);
    return out;
}

}  // namespace glyphwick::packages

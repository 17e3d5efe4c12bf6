/*
 * Makes a uniquely named temporary folder and removes it with everything in it when the object is
 * destroyed; moving the object hands that removal over.
 */
#include "packages/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/fs.h"

namespace glyphwick::packages {

Result<PrivateDir> PrivateDir::Make(const std::filesystem::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the trailing XXXXXX in this buffer, so pattern then holds the created
    // path.
    std::string pattern = fs::PathText(parent / (std::string(prefix) + "XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        return Fail(Error::FromErrno("mkdtemp", fs::PathText(parent / prefix), errno));
    return PrivateDir(std::filesystem::path(pattern));
}

Result<PrivateDir> PrivateDir::MakeTemp(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    return Make(tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp"), prefix);
}

PrivateDir::~PrivateDir() {
    // A moved-from object has an empty path and removes nothing.
    if (path_.empty())
        return;
    // remove_all never follows a link out of the folder.
    std::error_code ec;
    // Failures are ignored, since a destructor cannot report them.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace glyphwick::packages

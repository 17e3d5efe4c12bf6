// A package from someone else, read through libzip into a private temporary folder with the program's
// real limits. Whatever it unpacks must be plain folders and files inside that folder, none writable by
// others and none set-id.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "packages/private_dir.h"
#include "packages/unpack.h"

namespace packages = glyphwick::packages;
namespace stdfs = std::filesystem;

namespace {

void checkTree(const stdfs::path& dir) {
    for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0)
            std::abort();
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            std::abort();
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto folder = packages::PrivateDir::MakeTemp("glyphwick-fuzz-package-");
    if (!folder)
        std::abort();
    const stdfs::path archive = folder->Path() / "input.gwk";
    const stdfs::path dest = folder->Path() / "unpacked";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    stdfs::create_directory(dest);
    ::chmod(dest.c_str(), 0700);
    if (packages::Unpack(archive, dest))
        checkTree(dest);
    std::error_code ec;
    stdfs::remove_all(dest, ec);
    if (ec)
        std::abort();
    return 0;
}

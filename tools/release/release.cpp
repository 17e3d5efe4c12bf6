// glyphwick-release keygen SECRET-KEY-FILE
//     Makes a key pair: the secret key goes into a new file (mode 0600), the public key is printed for
//     the build setting GLYPHWICK_UPDATE_PUBLIC_KEY.
// glyphwick-release sign SECRET-KEY-FILE MANIFEST
//     Writes MANIFEST.sig beside the manifest: the signature of its exact bytes, to publish with it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/fs.h"
#include "updater/manifest.h"
#include "updater/signing.h"

namespace {

using namespace glyphwick;

Status keygen(const std::string& secretFile) {
    auto pair = TRY(updater::NewKeyPair());
    fs::UniqueFd fd(::open(secretFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return Fail(Error::FromErrno("create", secretFile, errno));
    TRY(fs::WriteAll(fd.get(), pair.secretKey + "\n", secretFile));
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
        return Fail(Error::FromErrno("write", secretFile, errno));
    fmt::print("{}\n", pair.publicKey);
    return {};
}

Status sign(const std::string& secretFile, const std::string& manifestFile) {
    auto secret = TRY(fs::ReadFile(secretFile));
    auto manifest = TRY(fs::ReadFile(manifestFile));
    // A manifest the program would refuse is not worth publishing.
    auto parsed = TRY(updater::ParseManifest(manifest));
    auto signature = TRY(updater::SignManifest(manifest, secret));
    TRY(fs::WriteFile(manifestFile + ".sig", signature, std::filesystem::perms(0644)));
    fmt::print("signed {} version {}\n", manifestFile, parsed.version);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    Status result;
    if (command == "keygen" && argc == 3)
        result = keygen(argv[2]);
    else if (command == "sign" && argc == 4)
        result = sign(argv[2], argv[3]);
    else {
        std::fputs("usage: glyphwick-release keygen SECRET-KEY-FILE\n"
                   "       glyphwick-release sign SECRET-KEY-FILE MANIFEST\n",
                   stderr);
        return 2;
    }
    if (!result) {
        fmt::print(stderr, "glyphwick-release: {}\n", result.error().Message());
        return 1;
    }
    return 0;
}

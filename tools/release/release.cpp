// glyphwick-release keygen SECRET-KEY-FILE
//     Makes a key pair: the secret key goes into a new file (mode 0600), the public key is printed for
//     the build setting GLYPHWICK_UPDATE_PUBLIC_KEY.
// glyphwick-release sign SECRET-KEY-FILE MANIFEST [DAYS]
//     Sets the manifest's "expires" to DAYS (default 30) from now, rewrites it, and writes MANIFEST.sig
//     beside it: the signature of its exact bytes, to publish with it. The program refuses a manifest
//     past its expiry, so a host replaying an old one stops working within DAYS; publish again before.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json.h"
#include "core/timefmt.h"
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

Result<int> days(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 366)
        return Fail(fmt::format("DAYS must be a whole number from 1 to 366, not {}", text));
    return value;
}

Status sign(const std::string& secretFile, const std::string& manifestFile, int validDays) {
    auto secret = TRY(fs::ReadFile(secretFile));
    auto fields = TRY(json::ParseOrdered(TRY(fs::ReadFile(manifestFile))));
    if (!fields.is_object())
        return Fail("manifest is not a JSON object");
    fields["expires"] = timefmt::RFC3339UTC(std::chrono::system_clock::now() + std::chrono::days(validDays));
    auto manifest = json::Dump(fields);
    // A manifest the program would refuse is not worth publishing.
    auto parsed = TRY(updater::ParseManifest(manifest));
    auto signature = TRY(updater::SignManifest(manifest, secret));
    TRY(fs::WriteFile(manifestFile, manifest, std::filesystem::perms(0644)));
    TRY(fs::WriteFile(manifestFile + ".sig", signature, std::filesystem::perms(0644)));
    fmt::print("signed {} version {}, expires {}\n", manifestFile, parsed.version, parsed.expires);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    Status result;
    if (command == "keygen" && argc == 3)
        result = keygen(argv[2]);
    else if (command == "sign" && (argc == 4 || argc == 5)) {
        auto valid = days(argc == 5 ? argv[4] : "30");
        result = valid ? sign(argv[2], argv[3], *valid) : Status(Fail(valid.error()));
    }
    else {
        std::fputs("usage: glyphwick-release keygen SECRET-KEY-FILE\n"
                   "       glyphwick-release sign SECRET-KEY-FILE MANIFEST [DAYS]\n",
                   stderr);
        return 2;
    }
    if (!result) {
        fmt::print(stderr, "glyphwick-release: {}\n", result.error().Message());
        return 1;
    }
    return 0;
}

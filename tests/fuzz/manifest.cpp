// An update manifest as the host sends it: the signature check over its bytes, then its fields and the
// rules that keep updates from going backwards. The input is the manifest and, after a record separator
// (0x1e), the signature file.
#include <cstdlib>
#include <string>

#include "updater/manifest.h"
#include "updater/versions.h"

namespace updater = glyphwick::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\x1e');  // a record separator between manifest and signature
    std::string_view manifest = input.substr(0, split);
    std::string_view signature = split == std::string_view::npos ? "" : input.substr(split + 1);
    static const auto key = updater::DecodePublicKey("7yI0YbF5ePBgp0WcO3yAq1k8RS0kL7dI5A6Qe4VYWXo=");
    if (key)
        (void)updater::VerifyManifest(manifest, signature, *key);
    // The signature cannot be forged by a fuzzer: the fields are read as if it had been valid.
    auto parsed = updater::ParseManifest(manifest);
    if (!parsed)
        return 0;
    if (!updater::IsValidVersion(parsed->version) || !updater::IsSHA256Hex(parsed->artifact.sha256) ||
        parsed->artifact.size < 0 || !updater::IsHTTPSURL(parsed->artifact.url))
        std::abort();
    updater::Highest seen{parsed->version, parsed->expires};
    // A manifest is never older than itself, and raising by it is idempotent.
    if (!updater::CheckNotOlder(*parsed, seen))
        std::abort();
    auto raised = updater::Raise(seen, *parsed);
    if (updater::CompareVersions(raised.version, parsed->version) != 0)
        std::abort();
    (void)updater::CheckNotExpired(*parsed, std::chrono::system_clock::now());
    return 0;
}

/*
 * Runs a fake update host on loopback for tests, serving the same routes over HTTPS with a freshly
 * made self-signed certificate and over plain HTTP. Both servers share one handler, so a route set
 * with Set answers on either port and every GET path is recorded for Requests, Count and
 * WaitRequested. Manifests are signed with a key pair generated per instance, and the detached
 * signature is served beside them. Routes either return a fixed body, stream generated bytes, or
 * stall until the destructor sets stopping_. The certificate and key live in a temporary directory
 * that the destructor deletes.
 */
#include "fakes/update_host.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <httplib.h>

#include "core/timefmt.h"
#include "updater/signing.h"

namespace glyphwick::fakes {
namespace {

// Any setup failure throws, so a test fails at construction rather than meeting a half-built host.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("update host: ") + what);
}

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day.
void makeCertificate(const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation failed");
    X509* cert = X509_new();
    // Version value 2 means X.509 v3, which the subjectAltName and basicConstraints extensions
    // below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(getpid()));
    // Valid from an hour back, so a small clock difference between the test and the client does
    // not make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject and the context names the certificate as its own issuer, making it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        check(ext != nullptr, "certificate extension");
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stores its own copy, so the extension is freed here each pass.
        X509_EXTENSION_free(ext);
    }
    check(X509_sign(cert, key, EVP_sha256()) > 0, "certificate signing failed");
    FILE* c = std::fopen(certFile.c_str(), "w");
    FILE* k = std::fopen(keyFile.c_str(), "w");
    check(c && k, "cannot write certificate files");
    PEM_write_X509(c, cert);
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(c);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

// The 32-byte digest becomes 64 lowercase hex characters; the buffer holds one extra byte for the
// terminator.
std::string SHA256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The expiry is set 30 days after the current time, so a fresh manifest is never already expired;
// hash and size describe exactly the bytes given.
nlohmann::json ManifestFor(const std::string& version, const std::string& url, const std::string& bytes,
                           const std::string& notes) {
    return {{"version", version},
            {"notes", notes},
            {"publishedAt", "2026-12-16"},
            {"expires", timefmt::RFC3339UTC(std::chrono::system_clock::now() + std::chrono::days(30))},
            {"linux", {{"url", url}, {"sha256", SHA256Hex(bytes)}, {"size", bytes.size()}}}};
}

UpdateHost::UpdateHost() {
    // libsodium must be initialised before hashing or key generation.
    check(sodium_init() >= 0, "libsodium");
    char pattern[] = "/tmp/glyphwick-update-host-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "mkdtemp");
    dir_ = pattern;
    caFile_ = (dir_ / "cert.pem").string();
    keyFile_ = (dir_ / "key.pem").string();
    makeCertificate(caFile_, keyFile_);
    auto pair = updater::NewKeyPair();
    check(pair.has_value(), "key pair");
    publicKey_ = pair->publicKey;
    secretKey_ = pair->secretKey;

    // Both servers get the same handler, so routes and records are shared across the two ports.
    tls_ = std::make_unique<httplib::SSLServer>(caFile_.c_str(), keyFile_.c_str());
    plain_ = std::make_unique<httplib::Server>();
    check(tls_->is_valid(), "TLS server");
    install(*tls_);
    install(*plain_);
    tlsPort_ = tls_->bind_to_any_port("127.0.0.1");
    plainPort_ = plain_->bind_to_any_port("127.0.0.1");
    check(tlsPort_ > 0 && plainPort_ > 0, "bind");
    tlsThread_ = std::jthread([this] { tls_->listen_after_bind(); });
    plainThread_ = std::jthread([this] { plain_->listen_after_bind(); });
    // A stop before the servers run would be lost, and their threads never joined.
    while (!tls_->is_running() || !plain_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateHost::~UpdateHost() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    tls_->stop();
    plain_->stop();
    tlsThread_ = {};
    plainThread_ = {};
    std::error_code ec;
    // Removal errors are ignored so destruction never throws.
    std::filesystem::remove_all(dir_, ec);
}

std::string UpdateHost::Origin() const { return "https://127.0.0.1:" + std::to_string(tlsPort_); }
std::string UpdateHost::PlainOrigin() const { return "http://127.0.0.1:" + std::to_string(plainPort_); }

// A later Set on the same exact path replaces the earlier route.
void UpdateHost::Set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void UpdateHost::Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
}

// The signature of these exact bytes is served at the manifest path plus ".sig".
void UpdateHost::SetManifest(const std::string& bytes) {
    auto signature = updater::SignManifest(bytes, secretKey_);
    check(signature.has_value(), "signing");
    Set(kManifestPath, Route::Body(bytes));
    Set(std::string(kManifestPath) + ".sig", Route::Body(*signature));
}

std::string UpdateHost::Publish(const std::string& version, const std::string& path, const std::string& bytes,
                                const std::string& notes) {
    Set(path, Route::Body(bytes));
    std::string manifest = ManifestFor(version, Origin() + path, bytes, notes).dump(2);
    SetManifest(manifest);
    return manifest;
}

std::vector<std::string> UpdateHost::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts exact path matches, so repeated fetches each count.
std::size_t UpdateHost::Count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path));
}

void UpdateHost::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Returns true as soon as the path appears among recorded requests since the last ClearRequests,
// false once the limit passes.
bool UpdateHost::WaitRequested(const std::string& path, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return std::find(requests_.begin(), requests_.end(), path) != requests_.end();
    });
}

void UpdateHost::install(httplib::Server& server) {
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        Route route;
        {
            std::lock_guard lock(mutex_);
            // The path is recorded before lookup, so 404s are counted too, and waiters are woken
            // while the lock is held.
            requests_.push_back(req.path);
            changed_.notify_all();
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                res.set_content("not found\n", "text/plain");
                return;
            }
            // The route is copied so the response is built without holding the mutex.
            route = it->second;
        }
        res.status = route.status;
        if (!route.location.empty())
            res.set_header("Location", route.location);
        // Sends generated 'x' bytes in blocks of at most 16384: 40000 goes out as 16384, 16384 and
        // 7232, then done.
        if (route.generated > 0) {
            res.set_chunked_content_provider(
                "application/octet-stream", [left = route.generated](std::size_t, httplib::DataSink& sink) mutable {
                    std::string block(std::min<std::uint64_t>(left, 16384), 'x');
                    left -= block.size();
                    if (!sink.write(block.data(), block.size()))
                        return false;
                    if (left == 0)
                        sink.done();
                    return true;
                });
        } else if (route.stall) {
            // The first call writes the body if any; every later call, or the first when the body
            // is empty, blocks until stopping_ and then returns false to cut the response off.
            res.set_chunked_content_provider(
                "application/octet-stream", [this, body = route.body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0 && !body.empty())
                        return sink.write(body.data(), body.size());
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return stopping_; });
                    return false;
                });
        } else {
            // Without generation or stall the body goes out whole with a Content-Length.
            res.set_content(route.body, "application/octet-stream");
        }
    });
}

}  // namespace glyphwick::fakes

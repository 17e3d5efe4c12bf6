#pragma once
// A fake update host for tests: https on 127.0.0.1 with a certificate made for this run (handed to the
// client as its only trusted certificate), a plain http twin for insecure redirects, and a fresh
// Ed25519 key pair that signs the manifest it serves. Thread-safe: tests change routes and read the
// record while it serves.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
class SSLServer;
}  // namespace httplib

namespace glyphwick::fakes {

struct Route {
    int status = 200;
    std::string body;
    std::string location;            // a Location header (with a 3xx status)
    std::uint64_t generated = 0;     // instead of body: this many bytes streamed without a length
    bool stall = false;              // after body, the answer never ends until the host stops

    static Route Body(std::string body, int status = 200) {
        Route r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static Route Redirect(std::string location, int status = 302) {
        Route r;
        r.status = status;
        r.location = std::move(location);
        return r;
    }
    static Route Generated(std::uint64_t bytes) {
        Route r;
        r.generated = bytes;
        return r;
    }
    static Route Stalled(std::string first) {
        Route r;
        r.body = std::move(first);
        r.stall = true;
        return r;
    }
};

class UpdateHost {
public:
    static constexpr const char* kManifestPath = "/glyphwick/stable/manifest.json";

    UpdateHost();
    ~UpdateHost();
    UpdateHost(const UpdateHost&) = delete;
    UpdateHost& operator=(const UpdateHost&) = delete;

    std::string Origin() const;       // https://127.0.0.1:PORT
    std::string PlainOrigin() const;  // http://127.0.0.1:PORT (same routes)
    std::string ManifestURL() const { return Origin() + kManifestPath; }
    const std::string& CAFile() const { return caFile_; }
    const std::string& PublicKey() const { return publicKey_; }
    const std::string& SecretKey() const { return secretKey_; }

    void Set(const std::string& path, Route route);
    void Remove(const std::string& path);
    // Serves bytes at path and a manifest for version naming it (https address, SHA-256 and size),
    // signed with this host's key; returns the manifest's bytes.
    std::string Publish(const std::string& version, const std::string& path, const std::string& bytes,
                        const std::string& notes = "修复若干问题");
    // Serves exactly these manifest bytes, signed with this host's key.
    void SetManifest(const std::string& bytes);

    std::vector<std::string> Requests() const;  // paths, in order, both origins
    std::size_t Count(const std::string& path) const;
    void ClearRequests();
    // Waits until path has been requested; false after limit.
    bool WaitRequested(const std::string& path, std::chrono::milliseconds limit) const;

private:
    void install(httplib::Server& server);

    std::filesystem::path dir_;
    std::string caFile_, keyFile_;
    std::string publicKey_, secretKey_;
    std::unique_ptr<httplib::SSLServer> tls_;
    std::unique_ptr<httplib::Server> plain_;
    int tlsPort_ = 0, plainPort_ = 0;
    std::jthread tlsThread_, plainThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    bool stopping_ = false;
};

// The manifest JSON for a release of bytes at url, expiring 30 days from now.
nlohmann::json ManifestFor(const std::string& version, const std::string& url, const std::string& bytes,
                           const std::string& notes = "修复若干问题");
std::string SHA256Hex(const std::string& bytes);

}  // namespace glyphwick::fakes

/*
 * Runs the updater's public operations on persisted State under one mutex. Each operation first
 * refuses when a stop was requested, then loadState reconciles the saved record with the running
 * version and the files in updatesDir. Check and Download go through fetchManifest, which fetches
 * the manifest and its signature, verifies and parses them, and raises the saved highest record.
 * Download streams the artifact through DownloadSink into a HashingFile and renames it into place.
 * InstallAndRestart re-verifies the download, copies it beside the executable and hands it to the
 * installer script. Shutdown stops transfers and waits out the running call.
 */
#include "updater/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "platform/atomicfile/atomic_file.h"
#include "updater/digest.h"
#include "updater/fetch.h"
#include "updater/installer.h"
#include "updater/versions.h"

#ifndef GLYPHWICK_UPDATE_MANIFEST_URL
#define GLYPHWICK_UPDATE_MANIFEST_URL ""
#endif
#ifndef GLYPHWICK_UPDATE_PUBLIC_KEY
#define GLYPHWICK_UPDATE_PUBLIC_KEY ""
#endif

namespace glyphwick::updater {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kDownloadedMessage = "更新已下载完成，重启后即可安装";
constexpr std::string_view kLatestMessage = "当前已经是最新版本";
constexpr std::string_view kInstalledMessage = "更新已安装";
constexpr std::string_view kTooLarge = "更新包超过大小限制";
// Check without force reuses a result recorded less than 12 hours earlier.
constexpr auto kReuseWindow = std::chrono::hours(12);

std::string trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

// A recorded download outranks availability; an available update names its trimmed version when it
// has one.
std::string buildMessage(bool available, bool downloaded, std::string_view version) {
    if (downloaded)
        return std::string(kDownloadedMessage);
    std::string v = trimmed(version);
    if (available && !v.empty())
        return "发现新版本 " + v;
    if (available)
        return "发现新版本";
    return std::string(kLatestMessage);
}

// Either field alone counts, so a record with only one of them set is still found and cleared.
bool recorded(const State& state) {
    return !trimmed(state.downloadedVersion).empty() || !trimmed(state.downloadedPath).empty();
}

void clearDownload(State& state, std::string_view message) {
    state.downloadedVersion.clear();
    state.downloadedPath.clear();
    state.downloadedSha256.clear();
    state.lastKnownDownloaded = false;
    state.lastKnownMessage = trimmed(message);
}

// Version 1.5.0 gives "Glyphwick-1.5.0-linux-amd64.new". Download deletes other files with the
// Glyphwick- prefix, and InstallAndRestart requires this exact name.
std::string downloadName(std::string_view version) { return fmt::format("Glyphwick-{}-linux-amd64.new", version); }

bool isRegularFile(const stdfs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a regular file does not count.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hashes a file's content while it is written to an exclusive new file without following links.
class HashingFile {
public:
    HashingFile(stdfs::path path, mode_t mode, std::uint64_t limit) : path_(std::move(path)), mode_(mode), limit_(limit) {}
    ~HashingFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Status Open() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
        if (fd_ < 0)
            return Fail(Error::FromErrno("open", path_.string(), errno));
        return {};
    }
    Status Write(std::string_view data) {
        // The limit is checked before anything is written. With limit 100 and 90 bytes written, a
        // 20-byte chunk fails and the file stays at 90 bytes.
        if (written_ + data.size() > limit_)
            return Fail(std::string(kTooLarge));
        hash_.Update(data);
        TRY(fs::WriteAll(fd_, data, path_));
        written_ += data.size();
        return {};
    }
    // Flushes to disk and closes; a failed close is the failure it is.
    Status Finish() {
        // Finish is called only after Open succeeded. Resetting fd_ keeps the destructor from
        // closing the descriptor again.
        int fd = std::exchange(fd_, -1);
        if (::fsync(fd) != 0) {
            int err = errno;
            ::close(fd);
            return Fail(Error::FromErrno("sync", path_.string(), err));
        }
        if (::close(fd) != 0)
            return Fail(Error::FromErrno("close", path_.string(), errno));
        return {};
    }
    std::string HexDigest() { return hash_.HexDigest(); }
    std::uint64_t Written() const { return written_; }

private:
    stdfs::path path_;
    mode_t mode_;
    std::uint64_t limit_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
    Sha256 hash_;
};

// The download's body: refused at once when announced too large, else written through the hash.
class DownloadSink final : public BodySink {
public:
    DownloadSink(HashingFile& file, std::uint64_t limit) : file_(file), limit_(limit) {}
    glyphwick::Status Begin(std::optional<std::uint64_t> length) override {
        // An oversized announcement fails before Open, so no file is created. Without an announced
        // length, HashingFile enforces the limit chunk by chunk.
        if (length && *length > limit_)
            return Fail(std::string(kTooLarge));
        return file_.Open();
    }
    glyphwick::Status Write(std::string_view data) override { return file_.Write(data); }

private:
    HashingFile& file_;
    std::uint64_t limit_;
};

// The file's digest, and a copy of it made while it is read when copyTo is given.
Result<std::string> hashFile(const stdfs::path& path, const std::optional<stdfs::path>& copyTo) {
    fs::UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return Fail(Error::FromErrno("open", path.string(), errno));
    std::optional<HashingFile> out;
    Sha256 hash;
    // The copy gets mode 0700 so it can run, and has no size limit. Its digest comes from
    // HashingFile, which hashes exactly the bytes it writes.
    if (copyTo) {
        out.emplace(*copyTo, 0700, UINT64_MAX);
        TRY(out->Open());
    }
    std::string buffer(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(Error::FromErrno("read", path.string(), errno));
        if (n == 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        if (out)
            TRY(out->Write(chunk));
        else
            hash.Update(chunk);
    }
    if (!out)
        return hash.HexDigest();
    TRY(out->Finish());
    return out->HexDigest();
}

}  // namespace

std::string BuiltInManifestURL() { return trimmed(GLYPHWICK_UPDATE_MANIFEST_URL); }
std::string BuiltInPublicKey() { return trimmed(GLYPHWICK_UPDATE_PUBLIC_KEY); }

Updater::Updater(Config config) : config_(std::move(config)) {}

// Every public operation calls this under the lock, so after Shutdown each fails with kCancelled.
glyphwick::Status Updater::guard() const {
    if (stop_.stop_requested())
        return Fail(std::string(kCancelled));
    return {};
}

bool Updater::accepted(const stdfs::path& path) const {
    if (path.empty())
        return false;
    std::error_code ec;
    auto dir = stdfs::absolute(config_.updatesDir, ec).lexically_normal();
    auto file = stdfs::absolute(path, ec).lexically_normal();
    if (ec)
        return false;
    // The test is lexical, on absolute normalized paths. With updatesDir /u, /u/a.new is accepted.
    // /u/sub/a.new has a parent part, and /u/../x normalizes to /x, giving ../x; both are refused.
    auto rel = file.lexically_relative(dir);
    std::string relText = rel.string();
    return !rel.empty() && relText != "." && relText != ".." && !rel.is_absolute() && !relText.starts_with("../") &&
           !rel.has_parent_path();
}

void Updater::deleteDownload(const std::string& path) const {
    // Removes only files accepted inside updatesDir; a failed unlink is ignored.
    if (accepted(path))
        ::unlink(path.c_str());
}

Result<State> Updater::loadState() {
    auto state = TRY(LoadState(config_.statePath));
    bool available = CompareVersions(state.latestVersion, config_.currentVersion) > 0;
    bool changed = available != state.lastKnownAvailable;
    state.lastKnownAvailable = available;
    // A download at or below the running version has been installed: with current 1.5.0 and
    // download 1.5.0, the record is cleared with kInstalledMessage. The state is saved before the
    // file is deleted, so a failed save leaves both in place.
    if (recorded(state) && CompareVersions(state.downloadedVersion, config_.currentVersion) <= 0) {
        std::string path = state.downloadedPath;
        clearDownload(state, kInstalledMessage);
        TRY(SaveState(config_.statePath, state));
        deleteDownload(path);
        return state;
    }
    bool cleared = false;
    // A record is dropped when it names a path outside updatesDir, a missing or non-regular file,
    // or a malformed digest; the file itself is left.
    if (recorded(state) && (!accepted(state.downloadedPath) || !isRegularFile(state.downloadedPath) ||
                            !IsSHA256Hex(trimmed(state.downloadedSha256)))) {
        clearDownload(state, buildMessage(available, false, state.latestVersion));
        cleared = true;
    }
    // Nothing is written unless availability or the record changed, so Status usually only reads.
    if (cleared || changed) {
        state.lastKnownMessage = buildMessage(available, state.lastKnownDownloaded, state.latestVersion);
        TRY(SaveState(config_.statePath, state));
    }
    return state;
}

UpdateStatus Updater::statusFrom(const State& state) const {
    // Downloaded means the recorded build is the latest known one and its file is still present
    // inside updatesDir; readyToInstall mirrors it.
    bool downloaded = recorded(state) && trimmed(state.downloadedVersion) == trimmed(state.latestVersion) &&
                      accepted(state.downloadedPath) && isRegularFile(state.downloadedPath);
    bool available = CompareVersions(state.latestVersion, config_.currentVersion) > 0;
    std::string message = trimmed(state.lastKnownMessage);
    if (message.empty())
        message = buildMessage(available, downloaded, state.latestVersion);
    return UpdateStatus{
        .currentVersion = config_.currentVersion,
        .latestVersion = trimmed(state.latestVersion),
        .notes = state.latestNotes,
        .publishedAt = state.latestPublishedAt,
        .lastCheckedAt = state.lastCheckedAt,
        .message = std::move(message),
        .updateAvailable = available,
        .downloaded = downloaded,
        .readyToInstall = downloaded,
    };
}

stdfs::path Updater::highestPath() const {
    // The default lies beside the updates folder rather than in it: /d/updates gives
    // /d/update-highest.json.
    return config_.highestPath.empty() ? config_.updatesDir.parent_path() / "update-highest.json"
                                       : config_.highestPath;
}

// The manifest's bytes are proved to come from the key's holder before a single field is read, and a
// genuine but outdated manifest is refused before it can change anything.
Result<Manifest> Updater::fetchManifest(const State& state) {
    std::string url = trimmed(config_.manifestURL);
    if (url.empty())
        return Fail(std::string(kNoManifestURL));
    if (!IsHTTPSURL(url))
        return Fail(std::string(kInsecureURL));
    if (config_.publicKey.empty())
        return Fail(std::string(kNoPublicKey));
    auto key = TRY(DecodePublicKey(config_.publicKey));
    FetchOptions options{.timeout = config_.manifestTimeout,
                         .userAgent = "Glyphwick-Updater/" + config_.currentVersion,
                         .caFile = config_.caFile};
    MemorySink manifest(config_.maxManifestBytes, "更新描述超过大小限制");
    // The manifest is held in memory up to maxManifestBytes and the signature up to 4096 bytes. An
    // oversized signature reports as an invalid signature.
    TRY(Fetch(stop_.get_token(), url, options, {"检查更新失败: ", "更新描述发生了不安全的重定向"}, manifest));
    MemorySink signature(4096, std::string(kSignatureInvalid));
    // The signature address is derived from the manifest's, and its fetch applies the same https
    // check to each redirect.
    auto sigURL = TRY(SignatureURL(url));
    TRY(Fetch(stop_.get_token(), sigURL, options,
              {fmt::format("{}: ", kSignatureMissing), "更新描述发生了不安全的重定向"}, signature));
    // Verification comes before ParseManifest, so unsigned bytes never reach the JSON parser.
    TRY(VerifyManifest(manifest.Body(), signature.Body(), key));
    auto parsed = TRY(ParseManifest(manifest.Body()));
    TRY(CheckNotExpired(parsed, std::chrono::system_clock::now()));
    auto highest = TRY(LoadHighest(highestPath()));
    // Builds before this file existed recorded versions only from verified manifests: the higher is the floor.
    if (highest.version.empty())
        for (const auto& seen : {state.latestVersion, state.downloadedVersion})
            if (IsValidVersion(seen) && CompareVersions(seen, highest.version) > 0)
                highest.version = trimmed(seen);
    TRY(CheckNotOlder(parsed, highest));
    auto raised = Raise(highest, parsed);
    // The file is rewritten only when the record rose, and before the manifest is returned, so a
    // later failure in the caller does not undo the rise.
    if (raised.version != highest.version || raised.expires != highest.expires)
        TRY(SaveHighest(highestPath(), raised));
    return parsed;
}

Result<UpdateStatus> Updater::Status() {
    std::lock_guard lock(mutex_);
    TRY(guard());
    return statusFrom(TRY(loadState()));
}

Result<UpdateStatus> Updater::Check(bool force) {
    std::lock_guard lock(mutex_);
    TRY(guard());
    auto state = TRY(loadState());
    if (!force) {
        auto last = timefmt::ParseRFC3339(state.lastCheckedAt);
        auto age = std::chrono::system_clock::now() - (last ? *last : std::chrono::system_clock::time_point{});
        // age must not be negative, so a recorded time in the future does not suppress a check. An
        // unreadable lastCheckedAt always leads to a fetch.
        if (last && age >= std::chrono::seconds(0) && age < kReuseWindow)
            return statusFrom(state);
    }
    auto manifest = TRY(fetchManifest(state));
    bool available = CompareVersions(manifest.version, config_.currentVersion) > 0;
    state.lastCheckedAt = timefmt::RFC3339Local(std::chrono::system_clock::now());
    state.latestVersion = manifest.version;
    state.latestNotes = trimmed(manifest.notes);
    state.latestPublishedAt = trimmed(manifest.publishedAt);
    state.lastKnownArtifact = manifest.artifact.url;
    state.lastKnownAvailable = available;
    // Only an older download gives way: a newer one staged here outranks what this manifest names.
    if (recorded(state) && CompareVersions(state.downloadedVersion, manifest.version) < 0) {
        std::string path = state.downloadedPath;
        // The empty message is replaced below once the new state is known.
        clearDownload(state, "");
        deleteDownload(path);
    }
    // The download counts only when its version is the one this manifest names.
    state.lastKnownMessage =
        buildMessage(available, !recorded(state) ? false : trimmed(state.downloadedVersion) == state.latestVersion,
                     manifest.version);
    TRY(SaveState(config_.statePath, state));
    return statusFrom(state);
}

// Download always fetches a fresh manifest, ignoring the reuse window. A manifest that is not
// newer than the running version only updates the record.
Result<UpdateStatus> Updater::Download() {
    std::lock_guard lock(mutex_);
    TRY(guard());
    auto state = TRY(loadState());
    auto manifest = TRY(fetchManifest(state));
    if (CompareVersions(manifest.version, config_.currentVersion) <= 0) {
        state.latestVersion = manifest.version;
        state.lastKnownAvailable = false;
        state.lastKnownMessage = std::string(kLatestMessage);
        TRY(SaveState(config_.statePath, state));
        return statusFrom(state);
    }
    TRY(fs::CreateDirectories(config_.updatesDir));
    auto target = config_.updatesDir / downloadName(manifest.version);
    auto partial = stdfs::path(target.string() + ".part");
    // Every non-directory entry with the Glyphwick- prefix, other than this version's file and
    // partial, is removed, with failures ignored. A record still naming a removed file is dropped
    // by loadState's regular-file check on the next call.
    for (const auto& entry : TRY(fs::ListDir(config_.updatesDir))) {
        auto name = entry.path().filename().string();
        if (name.starts_with("Glyphwick-") && name != target.filename() && name != partial.filename() &&
            !entry.is_directory())
            ::unlink(entry.path().c_str());
    }
    // A leftover partial file must go, since HashingFile opens with O_EXCL.
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT)
        return Fail(Error::FromErrno("remove", partial.string(), errno));

    std::uint64_t limit = config_.maxArtifactBytes;
    // ParseManifest guaranteed the size is not negative, so the cast keeps its value. A known size
    // over the configured limit fails before any request.
    if (static_cast<std::uint64_t>(manifest.artifact.size) > limit)
        return Fail(std::string(kTooLarge));
    std::string digest;
    {
        HashingFile file(partial, 0600, limit);
        DownloadSink sink(file, limit);
        FetchOptions options{.timeout = config_.downloadTimeout,
                             .userAgent = "Glyphwick-Updater/" + config_.currentVersion,
                             .caFile = config_.caFile};
        auto fetched = [&]() -> glyphwick::Status {
            TRY(Fetch(stop_.get_token(), manifest.artifact.url, options,
                      {"下载更新失败: ", "更新下载发生了不安全的重定向"}, sink));
            // Size 0 means unknown and accepts any length; with size 1000, receiving 999 bytes
            // fails.
            if (manifest.artifact.size > 0 && file.Written() != static_cast<std::uint64_t>(manifest.artifact.size))
                return Fail("更新包大小与 Manifest 不一致");
            // Finish runs before the digest check, so any file that reaches the rename below has
            // been synced.
            TRY(file.Finish());
            digest = file.HexDigest();
            if (digest != manifest.artifact.sha256)
                return Fail("更新包校验失败");
            return {};
        }();
        // Every failure inside the lambda, a stop included, removes the partial file.
        if (!fetched) {
            ::unlink(partial.c_str());
            return Fail(fetched.error());
        }
    }
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        auto error = Error::FromErrno("remove", target.string(), errno);
        ::unlink(partial.c_str());
        return Fail(error);
    }
    if (auto renamed = fs::Rename(partial, target); !renamed) {
        ::unlink(partial.c_str());
        return Fail(renamed.error());
    }
    // The directory is synced so the rename is durable before the state names the file.
    TRY(atomicfile::SyncDirectory(config_.updatesDir));

    state.lastCheckedAt = timefmt::RFC3339Local(std::chrono::system_clock::now());
    state.latestVersion = manifest.version;
    state.latestNotes = trimmed(manifest.notes);
    state.latestPublishedAt = trimmed(manifest.publishedAt);
    state.lastKnownArtifact = manifest.artifact.url;
    state.downloadedVersion = manifest.version;
    state.downloadedPath = target.string();
    state.downloadedSha256 = digest;
    state.lastKnownAvailable = true;
    state.lastKnownDownloaded = true;
    state.lastKnownMessage = std::string(kDownloadedMessage);
    TRY(SaveState(config_.statePath, state));
    return statusFrom(state);
}

glyphwick::Status Updater::InstallAndRestart() {
    std::lock_guard lock(mutex_);
    TRY(guard());
    auto state = TRY(loadState());
    std::string version = trimmed(state.downloadedVersion);
    stdfs::path downloaded = state.downloadedPath;
    // The record's digest, lowercased, is what both the staged copy and the installer script are
    // checked against.
    std::string expected = text::ToLowerAscii(text::TrimSpace(state.downloadedSha256));
    auto validation = [&]() -> glyphwick::Status {
        if (!IsValidVersion(version))
            return Fail("没有可安装的更新包");
        // The path must sit directly in updatesDir and carry the name derived from the recorded
        // version.
        if (!accepted(downloaded) || downloaded.filename() != downloadName(version))
            return Fail("下载的更新包路径无效");
        struct stat st {};
        if (::lstat(downloaded.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return Fail("下载的更新包不存在");
            return Fail(Error::FromErrno("lstat", downloaded.string(), errno));
        }
        if (!S_ISREG(st.st_mode))
            return Fail("下载的更新包类型无效");
        if (!IsSHA256Hex(expected))
            return Fail("下载的更新包缺少有效 SHA-256");
        // The whole file is hashed again, so a change since Download is caught here.
        if (TRY(hashFile(downloaded, std::nullopt)) != expected)
            return Fail("安装前校验失败，更新包可能已被修改");
        return {};
    }();
    // Any validation failure drops the record and deletes the file. When saving that fails, both
    // messages are returned together and the file is kept.
    if (!validation) {
        std::string path = state.downloadedPath;
        clearDownload(state, "更新包无效，请重新下载");
        if (auto saved = SaveState(config_.statePath, state); !saved)
            return Fail(fmt::format("{}；清理下载状态失败: {}", validation.error().Message(), saved.error().Message()));
        deleteDownload(path);
        return validation;
    }

    std::error_code ec;
    // Without a configured target, the running executable, as /proc/self/exe names it, is
    // replaced.
    stdfs::path target = config_.target.empty() ? stdfs::read_symlink("/proc/self/exe", ec) : config_.target;
    if (ec)
        return Fail(Error::FromCode("readlink", "/proc/self/exe", ec));
    target = stdfs::absolute(target, ec);
    // The staged copy sits in the target's directory, so the script's mv -T is a rename within one
    // directory.
    stdfs::path staged = target.string() + ".update-new";
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT)
        return Fail(Error::Wrap("准备更新文件失败", Error::FromErrno("remove", staged.string(), errno)));
    // The copy's digest is taken from the bytes written, so a download changed between the check
    // above and this copy is caught.
    auto stagedDigest = hashFile(downloaded, staged);
    if (!stagedDigest || *stagedDigest != expected) {
        ::unlink(staged.c_str());
        return Fail(stagedDigest ? Error("暂存文件 SHA-256 校验失败")
                                 : Error::Wrap("准备更新文件失败", stagedDigest.error()));
    }

    auto folder = MakePrivateFolder(config_.tempDir);
    if (!folder) {
        ::unlink(staged.c_str());
        return Fail(folder.error());
    }
    // From here on, a failure removes both the staged copy and the private folder with its script.
    auto cleanUp = [&] {
        ::unlink(staged.c_str());
        (void)fs::RemoveAll(*folder);
    };
    auto script = WriteInstallerScript(*folder);
    if (!script) {
        cleanUp();
        return Fail(script.error());
    }
    // The installer waits for this process to exit unless another pid is configured. With
    // exitPolls 600, for example, it gives up after 120 seconds.
    InstallerArgs args{.target = target,
                       .staged = staged,
                       .downloaded = downloaded,
                       .sha256 = expected,
                       .ready = *folder / "install.ready",
                       .mainPid = config_.mainPid != 0 ? config_.mainPid : ::getpid(),
                       .exitPolls = config_.exitPolls,
                       .healthSeconds = config_.healthSeconds,
                       .relaunchArgs = config_.relaunchArgs};
    auto log = config_.tempDir / "glyphwick-update.log";
    auto installer = StartInstaller(*script, args, log);
    if (!installer) {
        cleanUp();
        return Fail(installer.error());
    }
    // When the wait fails, the installer has already been killed and reaped. On success, the
    // staged file and the folder belong to the script, which removes them.
    if (auto ready = WaitInstallerReady(*installer, args.ready, config_.readyLimit, log); !ready) {
        cleanUp();
        return ready;
    }
    return {};
}

void Updater::Shutdown() {
    // The stop is requested before taking the lock, so a Fetch in progress sees its token and ends
    // instead of holding the lock until it finishes.
    stop_.request_stop();
    std::lock_guard lock(mutex_);  // the operation in progress has ended
}

}  // namespace glyphwick::updater

/*
 * Keeps one small PNG per scene in dir_, named "<prefix><script hash>.png", where the prefix
 * hashes the workspace and scene name. Request and RequestResolved queue jobs under mu_, and the
 * single worker thread takes them one at a time. make draws the script at falling resolutions
 * until a picture fits kMaxBytes, writes it under files_, and then deletes the scene's other
 * files. Get looks only for the file of the script's current hash, so an edited script finds
 * nothing until a new job has drawn it. files_ keeps writing and dropping from running at the same
 * time.
 */
#include "thumbnails/thumbnails.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "core/fs.h"
#include "layout/scene_files.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::thumbnails {

namespace stdfs = std::filesystem;

namespace {

// Resolutions tried in turn until the picture fits kMaxBytes: about 230 and 150 pixels wide for
// matplotlib's default figure size.
constexpr int kDpis[] = {36, 24};

// Takes the first 16 of the 32 digest bytes, two hex digits each, so the result is always 32
// lower-case characters.
std::string hashHex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out;
    for (std::size_t i = 0; i < 16; ++i)  // 128 bits name a file well enough
        out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Fails when main.py cannot be read: Get then reports no thumbnail and make draws nothing.
Result<std::string> scriptHash(const stdfs::path& sceneDir) {
    auto script = TRY(fs::ReadFile(layout::SceneScript(sceneDir)));
    return hashHex(script);
}

}  // namespace

// worker_ is declared last, so it starts only after every member that work uses has been built.
Store::Store(stdfs::path dir, figures::Renderer& renderer, std::function<void(const std::string&, const std::string&)> onMade)
    : dir_(std::move(dir)), renderer_(renderer), onMade_(std::move(onMade)),
      worker_([this](std::stop_token stop) { work(stop); }) {}

Store::~Store() { Shutdown(); }

// The NUL byte keeps workspace "ab" with scene "c" apart from "a" with "bc". Every prefix is 32
// hex digits plus "-", so one scene's prefix can never be the start of another scene's file name.
std::string Store::prefix(std::string_view workspace, std::string_view scene) const {
    return hashHex(std::string(workspace) + '\0' + std::string(scene)) + "-";
}

void Store::Request(std::string workspace, std::string scene, stdfs::path sceneDir) {
    std::lock_guard lock(mu_);
    // Only a waiting job is replaced, and the new one goes to the back. A job already being drawn
    // finishes as it was.
    std::erase_if(queue_, [&](const Job& j) { return j.workspace == workspace && j.scene == scene; });
    queue_.push_back(Job{std::move(workspace), std::move(scene), std::move(sceneDir), {}});
    changed_.notify_all();
}

void Store::RequestResolved(std::string scene, Resolve resolve) {
    std::lock_guard lock(mu_);
    // Matches only other resolved jobs, by scene name alone, because their workspace is not known
    // yet. A plain Request job for the same scene stays queued.
    std::erase_if(queue_, [&](const Job& j) { return j.resolve && j.scene == scene; });
    queue_.push_back(Job{{}, std::move(scene), {}, std::move(resolve)});
    changed_.notify_all();
}

Result<std::optional<std::string>> Store::Get(std::string_view workspace, std::string_view scene, const stdfs::path& sceneDir) {
    const auto name = prefix(workspace, scene);
    auto hash = scriptHash(sceneDir);
    // An unreadable script counts as having no thumbnail, not as an error.
    if (!hash)
        return std::optional<std::string>();
    const auto path = dir_ / (name + *hash + ".png");
    // Deletes the scene's thumbnails of older scripts, so each lookup also cleans up.
    dropExcept(name, path);
    auto bytes = TRY(fs::ReadFileIfExists(path));
    // An oversized file or one that is not a PNG is hidden but left on disk.
    if (bytes && (bytes->size() > kMaxBytes || !figures::LooksLike(figures::Format::Png, *bytes)))
        return std::optional<std::string>();
    return bytes;
}

void Store::Drop(std::string_view workspace, std::string_view scene) { dropExcept(prefix(workspace, scene), {}); }

// Errors are ignored: an unlistable folder drops nothing, and a file that cannot be removed stays.
void Store::dropExcept(std::string_view name, const stdfs::path& keep) {
    std::lock_guard lock(files_);
    auto entries = fs::ListDir(dir_);
    if (!entries)
        return;
    for (const auto& entry : *entries)
        if (entry.path().filename().string().starts_with(name) && entry.path() != keep) {
            std::error_code ec;
            stdfs::remove(entry.path(), ec);
        }
}

void Store::WaitIdle() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

// Stopping the renderer ends a render in progress, so join does not wait for it. A second call,
// such as the one from the destructor, finds the thread already joined.
void Store::Shutdown() {
    worker_.request_stop();
    renderer_.Shutdown();
    if (worker_.joinable())
        worker_.join();
}

void Store::work(std::stop_token stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mu_);
            // Clears busy_ and notifies before waiting, which is what lets WaitIdle return once
            // the queue is empty.
            busy_ = false;
            changed_.notify_all();
            // Returns false only when a stop was requested and nothing is queued, which ends the
            // thread.
            if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); }))
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        if (job.resolve) {
            auto where = job.resolve();
            // A scene that cannot be resolved is skipped, with no error reported.
            if (!where)
                continue;
            job.workspace = std::move(where->first);
            job.sceneDir = std::move(where->second);
        }
        make(job);
    }
}

void Store::make(const Job& job) {
    auto before = scriptHash(job.sceneDir);
    if (!before)
        return;
    // Tries 36 dpi first, then 24. If both pictures exceed kMaxBytes, the scene gets no thumbnail.
    for (int dpi : kDpis) {
        auto drawn = renderer_.Render({job.sceneDir, figures::Format::Png, dpi, 1});
        if (!drawn)
            return;  // a failing or empty script simply has no thumbnail
        // Only the first figure is used.
        const auto& png = drawn->front();
        if (png.size() > kMaxBytes)
            continue;
        // The script changed while it was drawn: the picture belongs to neither version.
        auto after = scriptHash(job.sceneDir);
        if (!after || *after != *before)
            return;
        const auto name = prefix(job.workspace, job.scene);
        const auto path = dir_ / (name + *before + ".png");
        {
            std::lock_guard lock(files_);
            if (!fs::CreateDirectories(dir_))
                return;
            // The file is readable and writable by the owner only.
            if (auto written = atomicfile::Write(path, png, stdfs::perms::owner_read | stdfs::perms::owner_write);
                !written) {
                std::fprintf(stderr, "glyphwick: thumbnail not written: %s\n", written.error().Message().c_str());
                return;
            }
        }
        // Runs after the lock is released, because dropExcept takes files_ itself.
        dropExcept(name, path);
        // Called on the worker thread, after the file is in place.
        if (onMade_)
            onMade_(job.workspace, job.scene);
        return;
    }
}

}  // namespace glyphwick::thumbnails

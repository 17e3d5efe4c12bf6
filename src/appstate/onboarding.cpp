/*
 * Keeps the first-run tour's state in a JSON file and decides when the tour is suppressed. Store
 * reads the file through decode and Normalize, and each public method holds mutex_ across its
 * read, validation and atomic write. The constructor decides once, by listing the configuration
 * directory, whether earlier user data exists. ResolveOnboarding turns an unseen tour into a
 * suppressed one on that answer or on a missing template, and SaveOnboarding refuses to move a
 * tour backwards within one version.
 */
#include "appstate/onboarding.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/atomicfile/atomic_file.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace glyphwick::appstate {

// Unlike encode, every key is written, even an empty reason or timestamp.
OrderedJson ToJson(const OnboardingState& state) {
    OrderedJson out = OrderedJson::object();
    out["version"] = state.version;
    out["status"] = state.status;
    out["lastStep"] = state.lastStep;
    out["suppressionReason"] = state.suppressionReason;
    out["updatedAt"] = state.updatedAt;
    return out;
}

namespace {

namespace stdfs = std::filesystem;

// "unseen" is deliberately absent: Normalize turns any status outside this list into unseen.
constexpr std::array<std::string_view, 4> kKeptStatuses{"started", "completed", "dismissed", "suppressed"};
constexpr std::array<std::string_view, 2> kSuppressionReasons{"existing-user", "template-missing"};

template <std::size_t N>
bool oneOf(std::string_view value, const std::array<std::string_view, N>& accepted) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// What the program itself keeps in the configuration directory. Any start writes some of these,
// also a first one that ends before the tour is saved, so they are no sign of earlier use. The state
// file itself is decided on before the listing; it is here for the temporary files of its writes.
constexpr std::array<std::string_view, 7> kProgramEntries{"app-state.json", "workspace-state.json", "webview",
                                                          "ai-settings.json", "updates",        "instance.key",
                                                          "window.json"};

// The program's own entries, and the temporary files of their atomic replacement
// (".<name>.<random>.tmp") that a killed write leaves behind.
bool isProgramEntry(std::string_view name) {
    if (oneOf(name, kProgramEntries))
        return true;
    // Example: ".window.json.abc.tmp" loses its dot and starts with "window.json" followed by '.',
    // so it counts; ".window.jsonx.tmp" does not. The size check keeps name[entry.size()] in
    // range.
    if (!name.starts_with('.') || !name.ends_with(".tmp"))
        return false;
    name.remove_prefix(1);
    return std::any_of(kProgramEntries.begin(), kProgramEntries.end(), [&](std::string_view entry) {
        return name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == '.';
    });
}

// Any doubt about the configuration directory counts as earlier use: the tour is then not shown.
bool detectHistoricalUserData(const stdfs::path& statePath) {
    // A failed existence check counts as earlier use; an existing state file means the directory
    // is not inspected at all.
    auto state = fs::Exists(statePath);
    if (!state)
        return true;
    if (*state)
        return false;
    auto entries = fs::ListDir(statePath.parent_path());
    // A missing directory is a fresh start; any other listing error counts as earlier use.
    if (!entries)
        return !entries.error().IsNotExist();
    // One entry the program does not own is enough.
    return std::any_of(entries->begin(), entries->end(), [](const stdfs::directory_entry& entry) {
        return !isProgramEntry(entry.path().filename().string());
    });
}

Error decodeError(std::string_view cause) { return Error(fmt::format("decode app state: {}", cause)); }

Status readText(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    // Absent or null leaves out as it was; any non-string value fails the whole decode.
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        return Fail(decodeError(fmt::format("onboarding.{} is not a string", key)));
    out = it->get<std::string>();
    return {};
}

Result<std::int64_t> readInteger(const Json& object, const char* key, std::string_view where) {
    auto it = object.find(key);
    // Absent or null reads as 0; where prefixes the key in the error, for example
    // "onboarding.lastStep".
    if (it == object.end() || it->is_null())
        return 0;
    if (!it->is_number_integer())
        return Fail(decodeError(fmt::format("{}{} is not an integer", where, key)));
    return it->get<std::int64_t>();
}

struct FileState {
    std::int64_t schemaVersion = 0;
    OnboardingState onboarding;
};

Result<FileState> decode(std::string_view content) {
    auto doc = json::Parse(content);
    if (!doc)
        return Fail(decodeError(doc.error().Message()));
    FileState file;
    // A JSON null document reads as schema 0 with default onboarding.
    if (doc->is_null())
        return file;
    if (!doc->is_object())
        return Fail(decodeError("app state is not an object"));
    file.schemaVersion = TRY(readInteger(*doc, "schemaVersion", ""));
    auto onboarding = doc->find("onboarding");
    if (onboarding == doc->end() || onboarding->is_null())
        return file;
    if (!onboarding->is_object())
        return Fail(decodeError("onboarding is not an object"));
    auto& o = file.onboarding;
    // An absent status stays empty here, and Normalize later turns it into unseen.
    o.status.clear();
    TRY(readText(*onboarding, "version", o.version));
    TRY(readText(*onboarding, "status", o.status));
    o.lastStep = TRY(readInteger(*onboarding, "lastStep", "onboarding."));
    TRY(readText(*onboarding, "suppressionReason", o.suppressionReason));
    TRY(readText(*onboarding, "updatedAt", o.updatedAt));
    return file;
}

std::string encode(const OnboardingState& state) {
    OrderedJson onboarding;
    onboarding["version"] = state.version;
    onboarding["status"] = state.status;
    onboarding["lastStep"] = state.lastStep;
    // Empty reason and timestamp are left out; decode reads them back as empty.
    if (!state.suppressionReason.empty())
        onboarding["suppressionReason"] = state.suppressionReason;
    if (!state.updatedAt.empty())
        onboarding["updatedAt"] = state.updatedAt;
    OrderedJson doc;
    doc["schemaVersion"] = kSchemaVersion;
    doc["onboarding"] = std::move(onboarding);
    return json::Dump(doc, true);
}

// The requested record, normalised, or the reason it cannot be stored.
Result<OnboardingState> validate(const OnboardingState& requested) {
    OnboardingState state = Normalize(requested);
    if (state.version.empty())
        return Fail("onboarding version is empty");
    if (state.version.size() > kMaxVersionBytes)
        return Fail("onboarding version is too long");
    // Normalize must only have trimmed the status. Example: " started " passes, "paused" becomes
    // unseen and is refused, and "suppressed" without an accepted reason also becomes unseen and
    // is refused.
    if (text::TrimSpace(requested.status) != state.status)
        return Fail("invalid onboarding status " + text::Quote(requested.status));
    // Negative steps are already 0 after Normalize, so only the upper bound is checked.
    if (state.lastStep > kMaxLastStep)
        return Fail("onboarding last step is too large");
    return state;
}

}  // namespace

OnboardingState Normalize(OnboardingState state) {
    state.status = std::string(text::TrimSpace(state.status));
    if (!oneOf(state.status, kKeptStatuses))
        state.status = "unseen";
    std::string reason(text::TrimSpace(state.suppressionReason));
    state.suppressionReason = state.status == "suppressed" && oneOf(reason, kSuppressionReasons) ? reason : "";
    // Checked after the reason is filtered, so a suppressed state never lacks an accepted reason.
    if (state.status == "suppressed" && state.suppressionReason.empty())
        state.status = "unseen";
    state.version = std::string(text::TrimSpace(state.version));
    state.updatedAt = std::string(text::TrimSpace(state.updatedAt));
    if (state.lastStep < 0)
        state.lastStep = 0;
    return state;
}

// hadHistoricalUserData_ is declared after path_, so path_ is already set when the detection runs.
Store::Store(stdfs::path statePath, Clock now)
    : path_(std::move(statePath)), now_(std::move(now)), hadHistoricalUserData_(detectHistoricalUserData(path_)) {}

Result<OnboardingState> Store::read() {
    auto content = TRY(fs::ReadFileIfExists(path_));
    // No file yet gives the default, unseen state.
    if (!content)
        return OnboardingState{};
    auto file = TRY(decode(*content));
    // Every public method reads before it writes, so a file of schema 3 or above makes each of
    // them fail without writing.
    if (file.schemaVersion >= 3)
        return Fail(fmt::format("unsupported app state schema version {}", file.schemaVersion));
    return Normalize(std::move(file.onboarding));
}

Status Store::write(const OnboardingState& state) {
    return atomicfile::Write(path_, encode(state), stdfs::perms::owner_read | stdfs::perms::owner_write);
}

std::string Store::stamp() { return timefmt::RFC3339Local(now_()); }

Result<OnboardingState> Store::LoadOnboarding() {
    std::lock_guard lock(mutex_);
    return read();
}

Result<OnboardingState> Store::ResolveOnboarding(std::string_view version, bool templateAvailable) {
    std::lock_guard lock(mutex_);
    auto stored = TRY(read());
    // Only an unseen tour is resolved. Earlier user data wins over an available template; with
    // neither, the reason is template-missing.
    if (stored.status != "unseen")
        return stored;
    std::string reason;
    if (hadHistoricalUserData_)
        reason = "existing-user";
    else if (templateAvailable)
        return stored;
    else
        reason = "template-missing";
    // An empty or overlong version fails here, before anything is written.
    auto state = TRY(validate({std::string(version), "suppressed", 0, reason, {}}));
    state.updatedAt = stamp();
    TRY(write(state));
    return state;
}

Result<OnboardingState> Store::SaveOnboarding(std::string_view version, std::string_view status, std::int64_t lastStep) {
    std::lock_guard lock(mutex_);
    auto requested = TRY(validate({std::string(version), std::string(status), lastStep, {}, {}}));
    requested.updatedAt = stamp();
    auto stored = TRY(read());
    // Suppression is final: any save is answered with the stored state.
    if (stored.status == "suppressed")
        return stored;
    // Example: stored completed in v1 and a request of started in v1 returns the stored state
    // unchanged; the same request in v2 is written.
    if (stored.version == requested.version &&
        ((stored.status == "completed" && requested.status != "completed") ||
         (stored.status == "dismissed" && requested.status == "started")))
        return stored;
    TRY(write(requested));
    return requested;
}

}  // namespace glyphwick::appstate

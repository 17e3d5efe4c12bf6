/*
 * Builds the ordered JSON records sent to the page from note images, note documents, script
 * documents and workspace snapshots, and reads text fields from records the page sends.
 * NoteImageJson feeds the local imagesJson, which both document builders use, so every images
 * array has one shape. ToJson substitutes EmptyScriptDocumentJson when the snapshot holds no
 * document. TextField turns absent or null fields into empty strings and fields of the wrong type
 * into failures that name the calling method.
 */
#include "bridge/records.h"

#include <fmt/format.h>

namespace glyphwick::bridge {

OrderedJson EventPayload(std::string_view filename, std::string_view message) {
    OrderedJson out = OrderedJson::object();
    // Each empty argument drops its key entirely, so EventPayload("", "") yields {} and
    // EventPayload("a.py", "") yields {"filename": "a.py"}.
    if (!filename.empty())
        out["filename"] = std::string(filename);
    if (!message.empty())
        out["message"] = std::string(message);
    return out;
}

OrderedJson NoteImageJson(const store::NoteImage& image) {
    OrderedJson out = OrderedJson::object();
    out["name"] = image.name;
    out["alt"] = image.alt;
    out["dataUrl"] = image.dataUrl;
    out["relativePath"] = image.relativePath;
    return out;
}

namespace {

// An empty vector gives [] here, whereas the empty script document sends null for its images.
OrderedJson imagesJson(const std::vector<store::NoteImage>& images) {
    OrderedJson out = OrderedJson::array();
    for (const auto& image : images)
        out.push_back(NoteImageJson(image));
    return out;
}

}  // namespace

OrderedJson NoteDocumentJson(const store::NoteDocument& note) {
    OrderedJson out = OrderedJson::object();
    out["markdown"] = note.markdown;
    out["images"] = imagesJson(note.images);
    return out;
}

OrderedJson ScriptDocumentJson(std::string_view filename, std::string_view code, const store::NoteDocument& note) {
    OrderedJson out = OrderedJson::object();
    out["filename"] = std::string(filename);
    out["code"] = std::string(code);
    out["noteMarkdown"] = note.markdown;
    out["noteImages"] = imagesJson(note.images);
    return out;
}

OrderedJson EmptyScriptDocumentJson() {
    OrderedJson out = OrderedJson::object();
    out["filename"] = "";
    out["code"] = "";
    out["noteMarkdown"] = "";
    // This is null rather than an empty array, so the page must accept both forms of "noteImages".
    out["noteImages"] = nullptr;
    return out;
}

OrderedJson ToJson(const WorkspaceSnapshot& snapshot) {
    OrderedJson out = OrderedJson::object();
    out["scripts"] = OrderedJson::array();
    for (const auto& name : snapshot.scripts)
        out["scripts"].push_back(name);
    out["currentFile"] = snapshot.currentFile;
    // A null document becomes the empty script document, so "document" is always an object with
    // the four script fields.
    out["document"] = snapshot.document.is_null() ? EmptyScriptDocumentJson() : snapshot.document;
    out["workspaces"] = OrderedJson::array();
    for (const auto& ws : snapshot.workspaces) {
        OrderedJson info = OrderedJson::object();
        info["name"] = ws.name;
        info["sceneCount"] = ws.sceneCount;
        out["workspaces"].push_back(std::move(info));
    }
    out["currentWorkspace"] = snapshot.currentWorkspace;
    return out;
}

Result<std::string> TextField(std::string_view method, const Json& record, std::string_view key) {
    if (!record.is_object())
        return Fail(fmt::format("{}: expected a record", method));
    auto it = record.find(key);
    // A missing key and an explicit null both read as "", so a caller cannot tell absent from
    // empty.
    if (it == record.end() || it->is_null())
        return std::string();
    // For example, {"note": 5} read by CreateCodeAIVersion fails with: CreateCodeAIVersion: field
    // "note" must be a string.
    if (!it->is_string())
        return Fail(fmt::format("{}: field \"{}\" must be a string", method, key));
    return it->get<std::string>();
}

}  // namespace glyphwick::bridge

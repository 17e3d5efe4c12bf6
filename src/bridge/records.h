#pragma once
// Records that travel to the page and are shared by several areas of bound methods.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/notes.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::bridge {

// The payload of simple events: "filename" and "message", each left out when empty.
OrderedJson EventPayload(std::string_view filename, std::string_view message);

// {"name", "alt", "dataUrl", "relativePath"}
OrderedJson NoteImageJson(const store::NoteImage& image);
// The page's NoteDocument: {"markdown", "images"}.
OrderedJson NoteDocumentJson(const store::NoteDocument& note);

// The page's ScriptDocument: {"filename", "code", "noteMarkdown", "noteImages"}; the empty document of
// a workspace without scenes sends its images as null.
OrderedJson ScriptDocumentJson(std::string_view filename, std::string_view code, const store::NoteDocument& note);
OrderedJson EmptyScriptDocumentJson();

struct WorkspaceSnapshot {
    std::vector<std::string> scripts;
    std::string currentFile;
    OrderedJson document;
    std::vector<workspaces::Workspace> workspaces;
    std::string currentWorkspace;
};
OrderedJson ToJson(const WorkspaceSnapshot& snapshot);

// A text field of a record sent by the page; absent or null reads as empty.
Result<std::string> TextField(std::string_view method, const Json& record, std::string_view key);

}  // namespace glyphwick::bridge

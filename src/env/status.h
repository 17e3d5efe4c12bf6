#pragma once
// The runtime's health report: the requirement table and the status record the page shows.

#include <string>
#include <vector>

#include "core/json.h"

namespace glyphwick::env {

// One expected component of the runtime; an empty ImportName means no import check.
struct Requirement {
    std::string Key;
    std::string RelativePath;  // forward slashes, under the runtime directory
    std::string Label;
    std::string ImportName;
};

// The fixed table: interpreter, numpy, matplotlib, scipy, PyQt5.
const std::vector<Requirement>& Requirements();

struct CheckItem {
    std::string Key;
    std::string Label;
    std::string RelativePath;
    std::string Category;  // "filesystem", "import" or "runtime"
    std::string Status;    // "ok", "missing" or "failed"
    std::string Message;
    bool Exists = false;
};
using EnvironmentCheckItem = CheckItem;

struct EnvironmentStatus {
    bool Ready = false;
    std::string Code;
    std::string Severity;
    std::string RuntimeDir;
    std::string Summary;
    std::string RecommendedAction;
    std::string CheckedAt;  // RFC 3339, local offset, whole seconds
    std::vector<CheckItem> Items;
    std::vector<std::string> Missing;
    bool CanRebuild = false;
    std::string RuntimeArchivePath;
    bool RuntimeArchiveExists = false;
};

// The JSON records of the page (EnvironmentCheckItem, EnvironmentStatus), keys in field order.
OrderedJson ToJson(const CheckItem& item);
OrderedJson ToJson(const EnvironmentStatus& status);

}  // namespace glyphwick::env

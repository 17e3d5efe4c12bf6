/*
 * Holds the fixed requirement table that Manager checks, and turns check items and statuses into
 * the page's JSON records.
 */
#include "env/status.h"

namespace glyphwick::env {

// Built once on first call; each row gives key, relative path, label and import name. The python
// row has no import name, so it gets a file check only, and Manager finds the interpreter by its
// key.
const std::vector<Requirement>& Requirements() {
    static const std::vector<Requirement> table = {
        {"python", "bin/python3", "Python 解释器", ""},
        {"numpy", "Lib/site-packages/numpy", "NumPy", "numpy"},
        {"matplotlib", "Lib/site-packages/matplotlib", "Matplotlib", "matplotlib"},
        {"scipy", "Lib/site-packages/scipy", "SciPy", "scipy"},
        {"pyqt5", "Lib/site-packages/PyQt5", "PyQt5", "PyQt5"},
    };
    return table;
}

OrderedJson ToJson(const CheckItem& item) {
    return OrderedJson{{"key", item.Key},           {"label", item.Label},   {"relativePath", item.RelativePath},
                       {"category", item.Category}, {"status", item.Status}, {"message", item.Message},
                       {"exists", item.Exists}};
}

// Items become an array of item records; the missing labels go out as a plain string array.
OrderedJson ToJson(const EnvironmentStatus& status) {
    OrderedJson items = OrderedJson::array();
    for (const auto& item : status.Items)
        items.push_back(ToJson(item));
    return OrderedJson{{"ready", status.Ready},
                       {"code", status.Code},
                       {"severity", status.Severity},
                       {"runtimeDir", status.RuntimeDir},
                       {"summary", status.Summary},
                       {"recommendedAction", status.RecommendedAction},
                       {"checkedAt", status.CheckedAt},
                       {"items", std::move(items)},
                       {"missing", status.Missing},
                       {"canRebuild", status.CanRebuild},
                       {"runtimeArchivePath", status.RuntimeArchivePath},
                       {"runtimeArchiveExists", status.RuntimeArchiveExists}};
}

}  // namespace glyphwick::env

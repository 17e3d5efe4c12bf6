#include "bridge/shell_context.h"

#include <string>

namespace glyphwick::bridge {

Status ShellContext::Require() const {
    if (!Shell())
        return Fail(std::string(kContextNotReady));
    return {};
}

void ShellContext::Emit(std::string_view name, const OrderedJson& payload) {
    if (auto shell = Shell())
        shell->Emit(name, payload);
}

}  // namespace glyphwick::bridge

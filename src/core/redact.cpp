#include "core/redact.h"

#include "core/text.h"

namespace glyphwick::text {

std::string HideSecret(std::string text, std::string_view secret) {
    auto hide = [&text](std::string_view form) {
        if (form.size() < 4)
            return;
        for (auto pos = text.find(form); pos != std::string::npos; pos = text.find(form, pos + kSecretMask.size()))
            text.replace(pos, form.size(), kSecretMask);
    };
    std::string_view trimmed = TrimSpace(secret);
    if (secret != trimmed)
        hide(secret);  // the longer form first, so its spaces go with it
    hide(trimmed);
    return text;
}

}  // namespace glyphwick::text

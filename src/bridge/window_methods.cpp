#include <string>

#include "bridge/methods.h"
#include "core/text.h"

namespace glyphwick::bridge {

namespace {

// Only web and mail addresses go to the desktop's default handler: a link in an imported note must
// not be able to open a local file or launch a program through another scheme.
bool isOpenableURL(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
        if (url.size() > scheme.size() && text::ToLowerAscii(url.substr(0, scheme.size())) == scheme)
            return true;
    }
    return false;
}

}  // namespace

void BindWindowMethods(Dispatcher& dispatcher, ShellContext& context) {
    auto windowOp = [&dispatcher, &context](std::string name, void (shell::Shell::*op)()) {
        dispatcher.Bind<>(std::move(name), [&context, op]() -> Result<OrderedJson> {
            TRY(context.Require());
            (context.Shell().get()->*op)();
            return OrderedJson();
        });
    };
    windowOp("WindowMinimise", &shell::Shell::Minimise);
    windowOp("WindowToggleMaximise", &shell::Shell::ToggleMaximise);
    windowOp("WindowStartDrag", &shell::Shell::StartDrag);
    windowOp("Quit", &shell::Shell::Quit);
    dispatcher.Bind<std::string>("BrowserOpenURL", [&context](const std::string& url) -> Result<OrderedJson> {
        TRY(context.Require());
        if (!isOpenableURL(url))
            return Fail("only http, https and mailto addresses can be opened: " + text::Quote(url));
        TRY(context.Shell()->OpenURL(url));
        return OrderedJson();
    });
}

}  // namespace glyphwick::bridge

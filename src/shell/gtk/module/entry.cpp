// The window module's one exported symbol: the table of what it offers the executable.

#include "platform/startupdiag/gtk/error_box.h"
#include "shell/gtk/native_window.h"

namespace {

const glyphwick::shell::window::Api kApi{
    .version = glyphwick::shell::window::kApiVersion,
    .init = &glyphwick::shell::gtk::Init,
    .primaryWorkArea = &glyphwick::shell::gtk::PrimaryWorkArea,
    .workAreas = &glyphwick::shell::gtk::WorkAreas,
    .runWindow = &glyphwick::shell::gtk::RunWindow,
    .requestQuit = &glyphwick::shell::gtk::RequestQuit,
    .showStartupError = &glyphwick::startupdiag::ShowErrorBox,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const glyphwick::shell::window::Api* glyphwick_window_api() {
    return &kApi;
}

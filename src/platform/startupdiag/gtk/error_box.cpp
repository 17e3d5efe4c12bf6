#include "platform/startupdiag/gtk/error_box.h"

#include <string>

#include <gtk/gtk.h>

namespace glyphwick::startupdiag {

namespace {

// A text holding NUL cannot be passed to the toolkit whole; like the system's box, it shows nothing.
const char* cText(const std::string& s) { return s.find('\0') == std::string::npos ? s.c_str() : nullptr; }

}  // namespace

bool ShowErrorBox(std::string_view title, std::string_view text) {
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    std::string t(title), body(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               cText(body) ? cText(body) : "");
    if (cText(t))
        gtk_window_set_title(GTK_WINDOW(dialog), cText(t));
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
    return true;
}

}  // namespace glyphwick::startupdiag

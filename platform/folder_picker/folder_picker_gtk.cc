#include "platform/folder_picker/folder_picker.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/base/wide.h"

namespace platform {

std::optional<std::filesystem::path> BrowseForFolder(ui::HWND owner, std::wstring_view title) {
  if (!ui::IsDisplayOpen()) return std::nullopt;
  const std::string caption = WideToUtf8(title);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      caption.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  // Only folders of the local file system: a path is what the caller needs.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_realize(dialog);
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* parent = nullptr;
  if (owner != nullptr && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    // The owner is a window of the kit, known here by its X11 id only.
    parent = gdk_x11_window_foreign_new_for_display(
        display, static_cast<Window>(reinterpret_cast<uintptr_t>(owner)));
    if (parent) gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);
  }
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  if (parent) g_object_unref(parent);
  return chosen;
}

}  // namespace platform

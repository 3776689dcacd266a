// The clipboard over GTK's CLIPBOARD selection (see clipboard.h).
#include <gtk/gtk.h>

#include <string>

#include "platform/ui/clipboard.h"
#include "platform/ui/ui.h"

namespace ui {
namespace {

// The text offered while this process owns the selection; GTK hands it to each paste request.
void ProvideText(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void DropText(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

bool SetClipboardText(std::string_view text) {
  if (!IsDisplayOpen()) return false;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // GTK owns the copy from here on and drops it (DropText) when the selection is lost.
  auto* owned = new std::string(text);
  const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                     &ProvideText, &DropText, owned);
  if (!taken) {
    delete owned;
  } else if (gdk_display_supports_clipboard_persistence(gdk_display_get_default())) {
    gtk_clipboard_set_can_store(clipboard, targets, count);
    gtk_clipboard_store(clipboard);
  }
  gtk_target_table_free(targets, count);
  return taken != FALSE;
}

}  // namespace ui

// Sanitizer builds only: a data race and a leak of our own inside a handler that GTK, GObject
// and GLib call. The test passes when the checker reports the fault under the suppressions
// every test runs with, so that a suppression meant for those libraries never hides our
// handlers' faults (the thread checker finds the race, the leak checker the lost block).
#include <gtk/gtk.h>

#include <thread>

namespace {

int shared_count = 0;
int* volatile last_block = nullptr;

void OnValueChanged(GtkAdjustment*, gpointer) {
  ++shared_count;
  last_block = new int[16];
  last_block = nullptr;
}

// Runs from the main loop: the handler is reached through GTK's and GObject's frames.
gboolean ChangeValue(gpointer loop) {
  GtkAdjustment* adjustment = gtk_adjustment_new(0, 0, 10, 1, 1, 0);
  g_object_ref_sink(adjustment);
  g_signal_connect(adjustment, "value-changed", G_CALLBACK(OnValueChanged), nullptr);
  gtk_adjustment_set_value(adjustment, 5);
  g_object_unref(adjustment);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread other([] { ++shared_count; });  // unsynchronised with the handler on purpose
  g_idle_add(ChangeValue, loop);
  g_main_loop_run(loop);
  other.join();
  g_main_loop_unref(loop);
  return 0;
}

// Another process's kit window, for lookups across processes:
//   ui_window_holder CLASS SKIN_ZIP
// opens a window of class CLASS from the main window description of SKIN_ZIP on $DISPLAY,
// prints "shown" and its window id, and runs until SIGTERM.
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <cstdio>

#include "platform/base/file_contents.h"
#include "platform/ui/window.h"

namespace {

class HeldWindow : public ui::Window {
 public:
  explicit HeldWindow(std::string name) : name_(std::move(name)) {}
  std::string GetWindowClassName() const override { return name_; }
  std::string GetSkinFile() const override { return "mirola_install_ui.xml"; }

 private:
  std::string name_;
};

gboolean OnTerm(gpointer window) {
  static_cast<HeldWindow*>(window)->Close(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string skin = platform::ReadFileBytes(argv[2]).value_or("");
  ui::PaintManager::SetResourceZip(skin.data(), skin.size());
  std::string why;
  if (!ui::OpenDisplay(&why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 69;
  }
  HeldWindow window(argv[1]);
  if (!window.Create(nullptr, L"held")) return 1;
  g_unix_signal_add(SIGTERM, &OnTerm, &window);
  window.GetRef().PostTask([&window] {
    std::printf("shown %lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window.GetHWND())));
    std::fflush(stdout);
  });
  window.ShowModal();
  return 0;
}

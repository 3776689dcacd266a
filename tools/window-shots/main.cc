// mirolan-window-shots: PNG pictures of the installer window, for the demo and the README.
//   mirolan-window-shots cards DIR
//       builds the installer window in this process (its skin is built in, as in the installer)
//       with no engine behind it, shows the install card, opens the custom options, starts the
//       "installation" and saves one picture per card into DIR: install_start_card.png,
//       custom_install_card.png, installing_card.png; prints each path. Nothing is installed.
//   mirolan-window-shots grab CLASS FILE [--wait-ms N]
//       waits (up to 60 s) for a window of X11 class CLASS on the display, then N ms more
//       (default 1000), and saves its picture to FILE; prints the path.
// Both need DISPLAY. Exit 0 done, 1 no display / no window / a picture not saved, 2 usage.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/env/build_version.h"
#include "common/env/product_env.h"
#include "platform/machine/drive_table.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: mirolan-window-shots cards DIR\n"
    "       mirolan-window-shots grab CLASS FILE [--wait-ms N]\n";

// Lets the main loop draw what is pending, for about `ms`.
void Settle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Saves the picture of the X11 window `window` as PNG.
bool Grab(ui::HWND window, const fs::path& file) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || window == nullptr) return false;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(
      display, static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
  if (foreign == nullptr) return false;
  const int width = gdk_window_get_width(foreign);
  const int height = gdk_window_get_height(foreign);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(foreign, 0, 0, width, height);
  bool saved = false;
  if (picture != nullptr) {
    saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
  }
  g_object_unref(foreign);
  if (saved) std::cout << file.string() << '\n';
  return saved;
}

bool OpenDisplayOrSay() {
  std::string why;
  if (ui::OpenDisplay(&why)) return true;
  // `why` names the display problem itself ("no display (DISPLAY is not set)").
  std::cerr << "mirolan-window-shots: " << why << '\n';
  return false;
}

int Cards(const fs::path& dir) {
  if (!OpenDisplayOrSay()) return 1;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::span<const uint8_t> skin =
      platform::ResourceBytes(platform::GetModuleHandleW(nullptr), 102, L"ZIPRES");
  ui::PaintManager::SetResourceZip(skin.data(), skin.size());

  ProductEnv::Instance().Init(L"Mirolan");
  mirolan::GlobalConfig config({"MirolanInstaller.exe"}, {});
  if (auto folder = platform::NativePathFromWindows(L"C:\\Program Files\\Zorvane\\Mirolan")) {
    config.install_dir_ = folder->wstring();
  }
  mirolan::WindowServices services;  // no boxes, no browser: nothing here asks for them
  auto window = std::make_shared<mirolan::InstallWindow>(config, services);

  bool ok = true;
  // The steps run from the window's own loop, once it shows.
  const std::vector<std::function<void()>> steps = {
      [&] { ok &= Grab(window->GetHWND(), dir / "install_start_card.png"); },
      [&] { window->FindControl("expand_label")->Activate(); },
      [&] { ok &= Grab(window->GetHWND(), dir / "custom_install_card.png"); },
      [&] {
        window->FindControl("authorize_option")->Activate();
        window->FindControl("install_btn")->Activate();
      },
      [&] { ok &= Grab(window->GetHWND(), dir / "installing_card.png"); },
      [&] { window->Cancel(); },
  };
  size_t next = 0;
  struct Runner {
    const std::vector<std::function<void()>>* steps;
    size_t* next;
  } runner{&steps, &next};
  g_timeout_add(
      700,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Runner*>(data);
        (*r->steps)[(*r->next)++]();
        return *r->next < r->steps->size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &runner);
  window->Exec();
  Settle(100);
  return ok && next == steps.size() ? 0 : 1;
}

int GrabByClass(const std::string& window_class, const fs::path& file, int wait_ms) {
  if (!OpenDisplayOrSay()) return 1;
  const std::wstring name(window_class.begin(), window_class.end());
  ui::HWND window = nullptr;
  for (int i = 0; i < 600 && window == nullptr; ++i) {
    window = ui::FindWindowW(name, nullptr);
    if (window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (window == nullptr) {
    std::cerr << "mirolan-window-shots: no window of class " << window_class << '\n';
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  if (!Grab(window, file)) {
    std::cerr << "mirolan-window-shots: could not save " << file.string() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    PrintVersionLine(std::cout, "mirolan-window-shots");
    return 0;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].size() > 1 && args[i][0] == '-' && !(args[i] == "--wait-ms" && i == 3)) {
      std::cerr << "mirolan-window-shots: unknown option '" << args[i]
                << "'; see mirolan-window-shots --help\n"
                << kUsage;
      return 2;
    }
  }
  if (args.size() == 2 && args[0] == "cards") return Cards(args[1]);
  if ((args.size() == 3 || args.size() == 5) && args[0] == "grab") {
    int wait_ms = 1000;
    if (args.size() == 5) {
      size_t used = 0;
      try {
        wait_ms = std::stoi(args[4], &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != args[4].size() || wait_ms < 0) {
        std::cerr << "mirolan-window-shots: invalid value '" << args[4]
                  << "' for option --wait-ms\n"
                  << kUsage;
        return 2;
      }
    }
    return GrabByClass(args[1], args[2], wait_ms);
  }
  std::cerr << kUsage;
  return 2;
}

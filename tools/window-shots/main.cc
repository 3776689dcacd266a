// mirolan-window-shots: PNG pictures of the installer window, for the demo and the README.
//   mirolan-window-shots cards DIR
//       builds the installer window in this process (its skin is built in, as in the installer)
//       with no engine behind it, shows the install card, opens the custom options, starts the
//       "installation" and saves one picture per card into DIR: install_start_card.png,
//       custom_install_card.png, installing_card.png; prints each path. Nothing is installed:
//       the window lives in $MIROLAN_ROOT when set, else in a machine root of its own in the
//       temporary folder, removed at the end (none is made under the home folder).
//   mirolan-window-shots grab CLASS FILE [--wait-ms N]
//       waits (up to 60 s) for a window of X11 class CLASS on the display, then N ms more
//       (default 1000), and saves its picture to FILE; prints the path.
// Both need DISPLAY. Exit 0 done, 1 no display / no window / a folder or picture that cannot
// be made (the cause is named), 2 usage, 73 the machine root cannot be used.
// On a desktop without a session bus it starts no session helper, as the installer does.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/env/build_version.h"
#include "common/env/product_env.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_table.h"
#include "platform/machine/machine_root_check.h"
#include "platform/resources/resources.h"
#include "platform/ui/desktop_session.h"
#include "platform/ui/ui.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"
#include "tools/options/tool_options.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: mirolan-window-shots cards DIR\n"
    "       mirolan-window-shots grab CLASS FILE [--wait-ms N]\n";

constexpr char kHelp[] =
    "\n"
    "Pictures (PNG) of the installer window, for the demo and the README; both need DISPLAY.\n"
    "  cards DIR    builds the installer window here, with no install behind it, and saves\n"
    "               one picture per card into DIR (made when missing):\n"
    "               install_start_card.png (the install card), custom_install_card.png (the\n"
    "               custom options opened) and installing_card.png (the installing card);\n"
    "               prints each path. Nothing is installed: the window lives in\n"
    "               $MIROLAN_ROOT when set, else in a machine root of its own in the\n"
    "               temporary folder ($TMPDIR or /tmp), removed at the end.\n"
    "  grab CLASS FILE [--wait-ms N]\n"
    "               waits up to 60 s for a window of X11 class CLASS on the display (the\n"
    "               installer's is mirolan_install; while none is there it says it waits),\n"
    "               then N ms more (default 1000), and saves its picture to FILE; prints the\n"
    "               path.\n"
    "Where the desktop has no session bus, none is started (nor the accessibility bus): the\n"
    "program leaves no helper behind.\n"
    "Exit status: 0 done, 1 no display, no window, or a folder or picture that cannot be made\n"
    "(the cause is named), 2 bad command line, 73 the machine root of cards cannot be used\n"
    "(MIROLAN_ROOT set but empty, or a root that cannot be made; the cause is named).\n"
    "mirolan-window-shots --version prints the version.\n";

constexpr auto kWindowSearch = std::chrono::seconds(60);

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
    GError* error = nullptr;
    saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
    if (!saved) {
      std::cerr << "mirolan-window-shots: could not save " << file.string() << ": "
                << (error != nullptr ? error->message : "the picture could not be written")
                << '\n';
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(picture);
  } else {
    std::cerr << "mirolan-window-shots: could not save " << file.string()
              << ": the window's picture could not be taken\n";
  }
  g_object_unref(foreign);
  if (saved) std::cout << file.string() << '\n';
  return saved;
}

// The kit window as the display shows it: its size there, and the frames GTK painted since a
// repaint was asked for. A picture is taken only once the window has its size and was painted
// afterwards, however long a busy machine takes to lay it out and draw it.
class PaintWatch {
 public:
  explicit PaintWatch(ui::Window& window) : window_(window) {}
  ~PaintWatch() {
    if (clock_ == nullptr) return;
    g_signal_handler_disconnect(clock_, handler_);
    g_object_unref(clock_);
  }
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;

  // True once the window is `size` on the display and a frame was painted after that was seen;
  // asks for that frame the first time it sees the size.
  bool Settled(ui::Size size) {
    GdkWindow* native = gdk_x11_window_lookup_for_display(
        gdk_display_get_default(),
        static_cast<Window>(reinterpret_cast<uintptr_t>(window_.GetHWND())));
    if (native == nullptr || !gdk_window_is_viewable(native)) return false;
    const ui::Size client = window_.GetClientSize();
    if (gdk_window_get_width(native) != size.width ||
        gdk_window_get_height(native) != size.height || client.width != size.width ||
        client.height != size.height) {
      asked_ = false;
      return false;
    }
    if (clock_ == nullptr) {
      clock_ = GDK_FRAME_CLOCK(g_object_ref(gdk_window_get_frame_clock(native)));
      handler_ = g_signal_connect_swapped(clock_, "after-paint",
                                          G_CALLBACK(+[](int* frames) { ++*frames; }), &frames_);
    }
    if (!asked_) {
      asked_ = true;
      asked_at_ = frames_;
      gpointer widget = nullptr;
      gdk_window_get_user_data(native, &widget);
      if (widget != nullptr) gtk_widget_queue_draw(GTK_WIDGET(widget));
      return false;
    }
    if (frames_ <= asked_at_) return false;
    asked_ = false;  // the next step asks again
    return true;
  }

 private:
  ui::Window& window_;
  GdkFrameClock* clock_ = nullptr;
  gulong handler_ = 0;
  int frames_ = 0;
  bool asked_ = false;
  int asked_at_ = 0;
};

// One step of the cards: `act` once `ready` (null: at once) holds.
struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};

// Runs the steps from the window's loop, checking only when the loop has nothing more urgent
// (lowest priority, 10 ms after the last check), so the checks never hold up the window's
// layout and drawing. Gives up after a minute: the window is closed.
struct StepRunner {
  const std::vector<Step>* steps;
  mirolan::InstallWindow* window;
  size_t next = 0;
  guint source = 0;
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);

  void Arm() { source = g_timeout_add_full(G_PRIORITY_LOW, 10, &StepRunner::Check, this, nullptr); }
  void Stop() {
    if (source != 0) g_source_remove(source);
    source = 0;
  }
  static gboolean Check(gpointer data) {
    auto* self = static_cast<StepRunner*>(data);
    self->source = 0;
    if (self->next >= self->steps->size()) return G_SOURCE_REMOVE;
    const Step& step = (*self->steps)[self->next];
    if (!step.ready || step.ready()) {
      ++self->next;
      step.act();
    } else if (std::chrono::steady_clock::now() > self->deadline) {
      self->window->Cancel();
      return G_SOURCE_REMOVE;
    }
    if (self->next < self->steps->size()) self->Arm();
    return G_SOURCE_REMOVE;
  }
};

bool OpenDisplayOrSay() {
  std::string why;
  if (ui::OpenDisplay(&why)) return true;
  // `why` names the display problem itself ("no display (DISPLAY is not set)").
  std::cerr << "mirolan-window-shots: " << why << '\n';
  return false;
}

// The machine root the cards are drawn in: $MIROLAN_ROOT when set (and usable), else a fresh
// folder of this run in the temporary folder, named in MIROLAN_ROOT before anything reads the
// root and removed when this goes.
class CardsRoot {
 public:
  CardsRoot() = default;
  ~CardsRoot() {
    std::error_code ec;
    if (!own_.empty()) fs::remove_all(own_, ec);
  }
  CardsRoot(const CardsRoot&) = delete;
  CardsRoot& operator=(const CardsRoot&) = delete;

  // nullopt when the root can be used; else the complaint.
  std::optional<std::string> Prepare() {
    if (std::getenv("MIROLAN_ROOT") == nullptr) {
      std::error_code ec;
      const fs::path temp = fs::temp_directory_path(ec);
      std::string name = (temp / "mirolan-window-shots-XXXXXX").string();
      if (ec || ::mkdtemp(name.data()) == nullptr) {
        return "no machine root of its own can be made in the temporary folder " +
               temp.string() + ": " + (ec ? ec.message() : std::strerror(errno));
      }
      own_ = name;
      ::setenv("MIROLAN_ROOT", name.c_str(), 1);
    }
    return platform::UnusableMachineRoot();
  }

 private:
  fs::path own_;
};

// DIR made when missing; nullopt when it is a folder, else the complaint.
std::optional<std::string> PictureFolderProblem(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (fs::exists(status) && !fs::is_directory(status)) return dir.string() + " is no folder";
  fs::create_directories(dir, ec);
  if (ec) return "cannot make the folder " + dir.string() + ": " + ec.message();
  return std::nullopt;
}

int Cards(const fs::path& dir) {
  CardsRoot root;
  if (const std::optional<std::string> unusable = root.Prepare()) {
    std::cerr << "mirolan-window-shots: " << *unusable << " (see MIROLAN_ROOT)\n";
    return platform::kUnusableRootExitCode;
  }
  if (!OpenDisplayOrSay()) return 1;
  if (const std::optional<std::string> problem = PictureFolderProblem(dir)) {
    std::cerr << "mirolan-window-shots: " << *problem << '\n';
    return 1;
  }
  const std::span<const uint8_t> skin =
      platform::ResourceBytes(platform::GetModuleHandleW(nullptr), 102, L"ZIPRES");
  ui::PaintManager::SetResourceZip(skin.data(), skin.size());

  ProductEnv::Instance().Init(L"Mirolan");
  mirolan::GlobalConfig config({"MirolanInstaller.exe"}, {});
  if (auto folder = platform::NativePathFromWindows(L"C:\\Program Files\\Zorvane\\Mirolan")) {
    config.install_dir_ = platform::WideFromPath(*folder);
  }
  mirolan::WindowServices services;  // no boxes, no browser: nothing here asks for them
  auto window = std::make_shared<mirolan::InstallWindow>(config, services);

  bool ok = true;
  PaintWatch painted(*window);
  // The steps run from the window's own loop, each once its window has settled.
  const std::vector<Step> steps = {
      {[&] { return painted.Settled(mirolan::kInstallWindowSize); },
       [&] { ok &= Grab(window->GetHWND(), dir / "install_start_card.png"); }},
      {nullptr, [&] { window->FindControl("expand_label")->Activate(); }},
      {[&] { return painted.Settled(mirolan::kCustomInstallWindowSize); },
       [&] { ok &= Grab(window->GetHWND(), dir / "custom_install_card.png"); }},
      {nullptr,
       [&] {
         window->FindControl("authorize_option")->Activate();
         window->FindControl("install_btn")->Activate();
       }},
      {[&] { return painted.Settled(mirolan::kInstallWindowSize); },
       [&] { ok &= Grab(window->GetHWND(), dir / "installing_card.png"); }},
      {nullptr, [&] { window->Cancel(); }},
  };
  StepRunner runner{&steps, window.get()};
  runner.Arm();
  window->Exec();
  runner.Stop();
  Settle(100);
  if (runner.next != steps.size()) {
    std::cerr << "mirolan-window-shots: the window did not settle in time (step "
              << runner.next + 1 << ")\n";
  }
  return ok && runner.next == steps.size() ? 0 : 1;
}

int GrabByClass(const std::string& window_class, const fs::path& file, int wait_ms) {
  if (!OpenDisplayOrSay()) return 1;
  const std::wstring name(window_class.begin(), window_class.end());
  // Measured by the clock: each look at the display's windows takes time of its own.
  const auto give_up = std::chrono::steady_clock::now() + kWindowSearch;
  const long search_s = static_cast<long>(kWindowSearch.count());
  ui::HWND window = ui::FindWindowW(name, nullptr);
  if (window == nullptr) {
    std::cerr << "mirolan-window-shots: waiting up to " << search_s << " s for a window of class "
              << window_class << std::endl;
  }
  while (window == nullptr && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window = ui::FindWindowW(name, nullptr);
  }
  if (window == nullptr) {
    std::cerr << "mirolan-window-shots: no window of class " << window_class << " appeared within "
              << search_s << " s\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  return Grab(window, file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using tool_options::Option;
  const std::vector<Option> known = {
      Option::Flag({"--help", "-h"}),
      Option::Flag({"--version"}),
      Option::Number({"--wait-ms"}, 0, INT32_MAX),
  };
  const auto usage_error = [](const std::string& what) {
    const int code = tool_options::UsageError(std::cerr, "mirolan-window-shots", what);
    std::cerr << kUsage;
    return code;
  };
  std::string error;
  const std::optional<tool_options::Parsed> parsed =
      tool_options::Parse(std::vector<std::string>(argv + 1, argv + argc), known, error);
  if (!parsed) return usage_error(error);
  if (parsed->Has("--help")) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (parsed->Has("--version")) {
    PrintVersionLine(std::cout, "mirolan-window-shots");
    return 0;
  }
  // Before the display is opened or any thread starts: it changes the environment.
  ui::KeepSessionHelpersOff();
  const std::vector<std::string>& args = parsed->operands;
  const tool_options::Given* wait = parsed->Last("--wait-ms");
  if (args.empty()) return usage_error("no command given");
  if (args[0] == "cards") {
    if (wait != nullptr) return usage_error("option --wait-ms is an option of grab only");
    if (args.size() != 2) return usage_error("cards takes DIR");
    return Cards(args[1]);
  }
  if (args[0] != "grab") return usage_error("unknown command '" + args[0] + "'");
  if (args.size() != 3) return usage_error("grab takes CLASS FILE [--wait-ms N]");
  return GrabByClass(args[1], args[2], wait == nullptr ? 1000 : static_cast<int>(wait->number));
}

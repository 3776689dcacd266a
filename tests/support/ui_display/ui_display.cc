#include "tests/support/ui_display/ui_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/base/file_contents.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "tests/support/session_bus/session_bus.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/tied_spawn.h"

// Last: X11's macros would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace test_support {
namespace {

// Started tied to the test (tied_spawn.h), so that a crashed test leaves no server behind.
pid_t SpawnWithStdout(const std::vector<std::string>& args, int out_fd, int extra_fd,
                      bool search_path, int death_signal = SIGKILL) {
  TiedSpawnOptions options;
  options.search_path = search_path;
  options.death_signal = death_signal;
  if (out_fd >= 0) options.std_fds[STDOUT_FILENO] = out_fd;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) options.std_fds[STDIN_FILENO] = null_fd;
  // The server's complaints about display numbers in use while it looks for a free one.
  if (null_fd >= 0 && out_fd < 0) options.std_fds[STDERR_FILENO] = null_fd;
  if (extra_fd >= 0) options.keep_fds.push_back(extra_fd);
  pid_t pid = -1;
  const int rc = SpawnTied(&pid, args, options);
  if (null_fd >= 0) ::close(null_fd);
  return rc == 0 ? pid : -1;
}

}  // namespace

XServer::XServer() {
  int fds[2];
  // The write end stays open across exec: Xvfb writes its display number into it.
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::vector<std::string> args = {"Xvfb",        "-displayfd", std::to_string(fds[1]),
                                         "-screen",     "0",          "1280x1024x24",
                                         "-nolisten",   "tcp",        "-noreset"};
  // Ended with the test however it ends, by SIGTERM: the server then removes its socket in
  // /tmp/.X11-unix, which a SIGKILL would leave there.
  pid_ = SpawnWithStdout(args, -1, fds[1], true, SIGTERM);
  ::close(fds[1]);
  if (pid_ <= 0) {
    ::close(fds[0]);
    return;
  }
  std::string number;
  pollfd poller{fds[0], POLLIN, 0};
  // Xvfb answers within a moment; the bound only keeps a broken server from hanging a test.
  while (::poll(&poller, 1, 30000) > 0) {
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() { Stop(); }

void XServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

namespace {

// The desktop's session bus: windows ask the session bus for services (the accessibility
// bridge, notifications), and without one they would autolaunch a bus and helpers that live on
// after the test. The bus ends before its folder goes. It offers no accessibility bus, so the
// bridge is kept unloaded too (in the test and the programs it starts), as the installer does
// where no bus exists: asking for it would only fail, and GLib keeps what the failure made.
struct SessionBus {
  SessionBus() {
    if (!folder.path().empty() && bus.Start(folder.path())) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
    }
  }
  TempDir folder{"mirolan-session-bus"};
  PrivateSessionBus bus;
};

}  // namespace

const std::string& PrivateDisplay() {
  static XServer server;
  static const bool exported =
      !server.display().empty() && ::setenv("DISPLAY", server.display().c_str(), 1) == 0;
  static SessionBus session;
  (void)exported;
  return server.display();
}

const std::string& SkinArchive() {
  static const std::string bytes = platform::ReadFileBytes(MIROLAN_SKIN_ZIP).value_or("");
  return bytes;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Blocks until some source is ready; the short timer keeps the deadline honest. It is the
    // least urgent source, so it never goes ahead of the window's own work.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_priority(tick, G_PRIORITY_LOW);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void PumpPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct IdleChecks::State {
  std::function<bool()> check;
  guint source = 0;  // the pending check; 0 once stopped

  // The next check, 10 ms from now at the lowest priority: a timeout source counts from the
  // moment it is added, so a check that took long is not due again at once.
  static void Arm(std::shared_ptr<State> state) {
    State* self = state.get();
    self->source = g_timeout_add_full(G_PRIORITY_LOW, 10, &State::Fire,
                                      new std::shared_ptr<State>(std::move(state)), &State::Free);
  }
  static gboolean Fire(gpointer data) {
    std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
    state->source = 0;
    // A copy: the check may end its own IdleChecks, which clears `check` and so stops.
    const std::function<bool()> check = state->check;
    if (check && check() && state->check) Arm(state);
    return G_SOURCE_REMOVE;
  }
  static void Free(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
};

IdleChecks::IdleChecks(std::function<bool()> check) : state_(std::make_shared<State>()) {
  state_->check = std::move(check);
  State::Arm(state_);
}

IdleChecks::~IdleChecks() {
  if (state_->source != 0) g_source_remove(state_->source);
  state_->source = 0;
  state_->check = nullptr;
}

void AtWindow(const std::wstring& class_name, std::function<void(ui::Window&)> act) {
  auto state = std::make_shared<IdleChecks::State>();
  state->check = [class_name, act = std::move(act)] {
    ui::Window* window = ui::Window::FromHWND(ui::FindWindowW(class_name, nullptr));
    if (window == nullptr || window->IsClosed()) return true;
    act(*window);
    return false;
  };
  IdleChecks::State::Arm(std::move(state));
}

std::function<bool()> PaintedAfterwards(const ui::Window& window) {
  struct Watch {
    const ui::Window* window;
    GdkFrameClock* clock = nullptr;  // referenced while watched
    gulong handler = 0;
    int frames = -1;  // -1 until asked first
    ~Watch() {
      if (clock == nullptr) return;
      g_signal_handler_disconnect(clock, handler);
      g_object_unref(clock);
    }
  };
  auto watch = std::make_shared<Watch>();
  watch->window = &window;
  return [watch] {
    if (watch->frames < 0) {
      GdkWindow* native = gdk_x11_window_lookup_for_display(
          gdk_display_get_default(),
          static_cast<::Window>(reinterpret_cast<uintptr_t>(watch->window->GetHWND())));
      gpointer widget = nullptr;
      if (native != nullptr) gdk_window_get_user_data(native, &widget);
      GdkFrameClock* clock = native ? gdk_window_get_frame_clock(native) : nullptr;
      if (widget == nullptr || clock == nullptr) return false;
      watch->frames = 0;
      watch->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
      watch->handler = g_signal_connect_swapped(
          clock, "after-paint", G_CALLBACK(+[](int* frames) { ++*frames; }), &watch->frames);
      gtk_widget_queue_draw(GTK_WIDGET(widget));
      return false;
    }
    return watch->frames > 0;
  };
}

bool SaveWindowPng(ui::HWND hwnd, const std::string& path) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || hwnd == nullptr) return false;
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(
      display, static_cast<::Window>(reinterpret_cast<uintptr_t>(hwnd)));
  if (window == nullptr) return false;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
  g_object_unref(window);
  if (pixels == nullptr) return false;
  const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixels);
  return saved;
}

std::vector<IconImage> WindowIcon(ui::HWND hwnd) {
  if (hwnd == nullptr || PrivateDisplay().empty()) return {};
  return WindowIcon(static_cast<XWindowId>(reinterpret_cast<uintptr_t>(hwnd)));
}

std::vector<IconImage> WindowIcon(const std::string& window_id) {
  return WindowIcon(reinterpret_cast<ui::HWND>(
      static_cast<uintptr_t>(std::strtoull(window_id.c_str(), nullptr, 10))));
}

std::string IconSummary(const std::vector<IconImage>& icon) {
  std::string summary;
  for (const IconImage& image : icon) {
    if (!summary.empty()) summary += ' ';
    summary += std::to_string(image.width) + "x" + std::to_string(image.height);
    auto alpha = [&](int x, int y) {
      return image.argb[size_t(y) * size_t(image.width) + size_t(x)] >> 24;
    };
    const int right = image.width - 1, bottom = image.height - 1;
    const bool clear_corners = alpha(0, 0) < 0x40 && alpha(right, 0) < 0x40 &&
                               alpha(0, bottom) < 0x40 && alpha(right, bottom) < 0x40;
    if (alpha(image.width / 2, image.height / 2) != 0xff || !clear_corners) summary += '!';
  }
  return summary;
}

ProgramOutput RunOnDisplay(const std::vector<std::string>& argv) {
  ProgramOutput result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = SpawnWithStdout(argv, fds[1], -1, true);
  ::close(fds[1]);
  if (pid <= 0) {
    ::close(fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void UiTest::SetUp() {
  ASSERT_FALSE(PrivateDisplay().empty()) << "Xvfb could not be started";
  // As start-up does: windows find the program's icon among the test program's resources.
  ui::PaintManager::SetInstance(platform::GetModuleHandleW(nullptr));
  std::string why;
  ASSERT_TRUE(ui::OpenDisplay(&why)) << why;
  ASSERT_FALSE(SkinArchive().empty()) << MIROLAN_SKIN_ZIP;
  ui::PaintManager::SetResourceZip(SkinArchive().data(), SkinArchive().size());
}

}  // namespace test_support

#include "platform/ui/window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/wide.h"
#include "platform/ui/gtk_control.h"
#include "platform/ui/icon_images.h"
#include "platform/ui/skin_archive.h"
#include "platform/ui/window_table.h"

namespace ui {

// What other threads reach a window through. Each post waits in `queued_`, under the mutex,
// with a main-loop source that delivers it; the window clears `window_` when it closes and
// removes every source still waiting, which destroys their posts (payloads unseen). A source
// exists only while the link is open, so none outlives the link. Everything a post carries is
// handed over under the mutex, never through the main loop's own memory.
class WindowLink {
 public:
  explicit WindowLink(Window* window) : window_(window) {}

  struct Message {
    uint32_t id;
    std::any payload;
  };
  struct CustomNotify {
    std::string control;
    std::string type;
    std::any payload;
  };
  using Post = std::variant<Message, CustomNotify, std::function<void()>>;

  bool Queue(Post post);
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return window_ != nullptr;
  }
  // Main thread: nothing more is delivered; queued posts are dropped.
  void Shut();

 private:
  static gboolean Deliver(gpointer data);

  std::mutex mutex_;
  Window* window_;                  // guarded by mutex_; null once shut
  std::map<guint, Post> queued_;    // guarded by mutex_: by the source that delivers it
};

bool WindowLink::Queue(Post post) {
  std::lock_guard lock(mutex_);
  if (window_ == nullptr) return false;  // the post goes on the sender's thread
  GSource* source = g_idle_source_new();
  // As soon as the main thread is free, ahead of idle work such as drawing.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &WindowLink::Deliver, this, nullptr);
  // The source cannot run before the post is in place: delivery takes the mutex first.
  queued_.emplace(g_source_attach(source, nullptr), std::move(post));
  g_source_unref(source);
  return true;
}

gboolean WindowLink::Deliver(gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  Window* window = nullptr;
  std::optional<Post> post;
  {
    std::lock_guard lock(link->mutex_);
    auto found = link->queued_.find(g_source_get_id(g_main_current_source()));
    if (found == link->queued_.end()) return G_SOURCE_REMOVE;
    post.emplace(std::move(found->second));
    link->queued_.erase(found);
    window = link->window_;
  }
  // From here on the link may go (the window may close and be destroyed by what it is told).
  if (window == nullptr) return G_SOURCE_REMOVE;
  if (auto* message = std::get_if<Message>(&*post)) {
    window->HandleMessage(message->id, message->payload);
  } else if (auto* custom = std::get_if<CustomNotify>(&*post)) {
    window->SendNotify(window->FindControl(custom->control), custom->type,
                       std::move(custom->payload));
  } else if (auto* task = std::get_if<std::function<void()>>(&*post)) {
    if (*task) (*task)();
  }
  return G_SOURCE_REMOVE;
}

void WindowLink::Shut() {
  std::map<guint, Post> dropped;
  {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    dropped.swap(queued_);
  }
  for (const auto& [id, post] : dropped) g_source_remove(id);
}

bool WindowRef::PostMessage(uint32_t id, std::any payload) const {
  return link_ && link_->Queue(WindowLink::Message{id, std::move(payload)});
}

bool WindowRef::PostNotify(std::string_view control_name, std::string_view type,
                           std::any payload) const {
  return link_ && link_->Queue(WindowLink::CustomNotify{std::string(control_name),
                                                                std::string(type),
                                                                std::move(payload)});
}

bool WindowRef::PostTask(std::function<void()> task) const {
  return link_ && link_->Queue(std::move(task));
}

bool WindowRef::IsOpen() const { return link_ && link_->IsOpen(); }

namespace {

std::map<HWND, Window*>& Table() {
  static std::map<HWND, Window*> table;
  return table;
}

// The skin's style sheet, once per archive, for every window on the screen.
void InstallStyleSheet(SkinArchive& skin) {
  static SkinArchive* installed = nullptr;
  static GtkCssProvider* provider = nullptr;
  if (installed == &skin) return;
  GdkScreen* screen = gdk_screen_get_default();
  if (provider != nullptr) {
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider));
    g_object_unref(provider);
  }
  provider = gtk_css_provider_new();
  const std::string css = skin.StyleSheet();
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()),
                                       &error)) {
    std::fprintf(stderr, "ui: skin style sheet: %s\n", error ? error->message : "unreadable");
    g_clear_error(&error);
  }
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = &skin;
}

}  // namespace

void AddToWindowTable(HWND hwnd, Window* window) { Table()[hwnd] = window; }
void RemoveFromWindowTable(HWND hwnd) { Table().erase(hwnd); }
Window* WindowFromHWND(HWND hwnd) {
  auto found = Table().find(hwnd);
  return found == Table().end() ? nullptr : found->second;
}

struct TimerKey {
  Control* control;
  int id;
  bool operator<(const TimerKey& other) const {
    return std::pair(control, id) < std::pair(other.control, other.id);
  }
};

struct Window::Impl {
  Window& self;
  std::shared_ptr<WindowLink> link;
  GtkBuilder* builder = nullptr;
  GtkWidget* top = nullptr;  // our reference keeps it until the destructor
  HWND hwnd = nullptr;
  std::map<std::string, std::unique_ptr<GtkControl>, std::less<>> controls;
  std::map<TimerKey, guint> timers;
  std::vector<GtkWidget*> captions;
  GMainLoop* loop = nullptr;
  bool closed = false;
  bool minimized = false;
  int result = 0;
  Size client;

  explicit Impl(Window& window) : self(window), link(std::make_shared<WindowLink>(&window)) {}

  void StopTimers() {
    for (auto& [key, source] : timers) g_source_remove(source);
    timers.clear();
  }

  GtkWidget* Content() const {
    return top ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
  }

  // Open windows of the kit owned by this one (its boxes).
  std::vector<Window*> OwnedWindows() const {
    std::vector<Window*> owned;
    if (top == nullptr) return owned;
    for (const auto& [hwnd, window] : Table()) {
      const Impl& other = *window->impl_;
      if (&other != this && !other.closed && other.top != nullptr &&
          gtk_window_get_transient_for(GTK_WINDOW(other.top)) == GTK_WINDOW(top)) {
        owned.push_back(window);
      }
    }
    return owned;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The desktop's close (Alt+F4, the task bar, a session manager). The window decides, from
    // the main loop once this event is done with, since its answer may be a modal box. The
    // request goes with the window if it closes first.
    auto* impl = static_cast<Impl*>(data);
    impl->link->Queue(std::function<void()>([impl] { impl->CloseRequested(); }));
    return TRUE;
  }

  void CloseRequested() {
    if (closed) return;
    // Under a modal box the owner takes no input: the box comes forward, as on the desktop.
    for (Window* box : OwnedWindows()) {
      if (box->impl_->loop != nullptr) {
        box->ShowWindow();
        return;
      }
    }
    self.OnCloseRequest();
  }

  static gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    // Presses that no control took: the caption band drags the window.
    for (GtkWidget* caption : impl->captions) {
      if (!gtk_widget_is_visible(caption)) continue;
      int x = 0, y = 0;
      if (!gtk_widget_translate_coordinates(impl->top, caption, static_cast<int>(event->x),
                                            static_cast<int>(event->y), &x, &y))
        continue;
      if (x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(caption) &&
          y < gtk_widget_get_allocated_height(caption)) {
        gtk_window_begin_move_drag(GTK_WINDOW(impl->top), static_cast<int>(event->button),
                                   static_cast<int>(event->x_root),
                                   static_cast<int>(event->y_root), event->time);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean OnState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Impl*>(data)->minimized =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  struct TimerData {
    Impl* impl;
    TimerKey key;
  };
  static gboolean OnTimer(gpointer data) {
    auto* timer = static_cast<TimerData*>(data);
    Notification notification;
    notification.type = kTimer;
    notification.sender = timer->key.control;
    if (timer->key.control) notification.sender_name = timer->key.control->GetName();
    notification.timer_id = timer->key.id;
    timer->impl->self.Notify(notification);
    return G_SOURCE_CONTINUE;
  }
  static void FreeTimer(gpointer data) { delete static_cast<TimerData*>(data); }
};

Window::Window() : impl_(std::make_unique<Impl>(*this)) {}

Window::~Window() {
  impl_->link->Shut();
  impl_->StopTimers();
  if (impl_->loop != nullptr && g_main_loop_is_running(impl_->loop)) {
    g_main_loop_quit(impl_->loop);
  }
  if (impl_->hwnd) RemoveFromWindowTable(impl_->hwnd);
  impl_->controls.clear();
  if (impl_->top != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->top, impl_.get());
    gtk_widget_destroy(impl_->top);
    g_object_unref(impl_->top);
  }
  if (impl_->builder != nullptr) g_object_unref(impl_->builder);
}

bool Window::Create(HWND parent, std::wstring_view title) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "ui: window %s not created: %s\n", GetWindowClassName().c_str(),
                 why.c_str());
    return false;
  };
  if (impl_->builder != nullptr) return fail("created before");
  std::string why;
  if (!OpenDisplay(&why)) return fail(why);
  SkinArchive* skin = SkinArchive::Current();
  if (skin == nullptr) return fail("no skin");
  const std::string skin_file = GetSkinFile();
  const std::optional<std::string> xml = skin->Read(skin_file);
  if (!xml) return fail("the skin has no " + skin_file);
  InstallStyleSheet(*skin);

  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_string(builder, xml->data(), xml->size(), &error)) {
    const std::string message = error ? error->message : "unreadable";
    g_clear_error(&error);
    g_object_unref(builder);
    return fail(skin_file + ": " + message);
  }
  GtkWidget* top = nullptr;
  GSList* objects = gtk_builder_get_objects(builder);
  for (GSList* item = objects; item != nullptr; item = item->next) {
    if (GTK_IS_WINDOW(item->data) && gtk_widget_get_parent(GTK_WIDGET(item->data)) == nullptr) {
      top = GTK_WIDGET(item->data);
      break;
    }
  }
  if (top == nullptr) {
    g_slist_free(objects);
    g_object_unref(builder);
    return fail(skin_file + ": no top-level window");
  }
  impl_->builder = builder;
  impl_->top = GTK_WIDGET(g_object_ref(top));

  // Controls are the skin's named widgets.
  auto on_click = [this](GtkControl& control) { SendNotify(&control, kClick); };
  auto on_select = [this](GtkControl& control) { SendNotify(&control, kSelectChanged); };
  for (GSList* item = objects; item != nullptr; item = item->next) {
    if (!GTK_IS_WIDGET(item->data) || item->data == top) continue;
    GtkWidget* widget = GTK_WIDGET(item->data);
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "caption"))
      impl_->captions.push_back(widget);
    // Builder-made names ("___object_N___") are not the skin's.
    if (name == nullptr || g_str_has_prefix(name, "___object_")) continue;
    impl_->controls.emplace(
        name, std::make_unique<GtkControl>(*this, widget, name, on_click, on_select));
  }
  g_slist_free(objects);

  GtkWindow* window = GTK_WINDOW(top);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, GetWindowClassName().c_str(), GetWindowClassName().c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(window, platform::WideToUtf8(title).c_str());
  GdkScreen* screen = gtk_widget_get_screen(top);
  if (gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) != nullptr) {
    // The skin's transparent corners and shadow need a compositor; without one it is opaque.
    gtk_widget_set_visual(top, gdk_screen_get_rgba_visual(screen));
    gtk_widget_set_app_paintable(top, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(top), "composited");
  }
  if (Window* owner = parent ? WindowFromHWND(parent) : nullptr;
      owner != nullptr && owner->impl_->top != nullptr) {
    gtk_window_set_transient_for(window, GTK_WINDOW(owner->impl_->top));
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  }
  g_signal_connect(top, "delete-event", G_CALLBACK(&Impl::OnDelete), impl_.get());
  gtk_widget_add_events(top, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(top, "button-press-event", G_CALLBACK(&Impl::OnPress), impl_.get());
  g_signal_connect(top, "window-state-event", G_CALLBACK(&Impl::OnState), impl_.get());

  if (GtkWidget* content = impl_->Content(); content != nullptr) {
    gtk_widget_get_size_request(content, &impl_->client.width, &impl_->client.height);
  }
  if (impl_->client.width <= 0 || impl_->client.height <= 0) {
    gtk_window_get_default_size(window, &impl_->client.width, &impl_->client.height);
  }
  // The native window exists from here on, hidden: its handle is the X11 window.
  gtk_widget_realize(top);
  impl_->hwnd = reinterpret_cast<HWND>(
      static_cast<uintptr_t>(gdk_x11_window_get_xid(gtk_widget_get_window(top))));
  AddToWindowTable(impl_->hwnd, this);
  InitWindow();
  return true;
}

bool Window::IsCreated() const { return impl_->top != nullptr; }
HWND Window::GetHWND() const { return impl_->hwnd; }
Window* Window::FromHWND(HWND hwnd) { return WindowFromHWND(hwnd); }

Control* Window::FindControl(std::string_view name) const {
  auto found = impl_->controls.find(name);
  return found == impl_->controls.end() ? nullptr : found->second.get();
}

void Window::CenterWindow() {
  if (impl_->top == nullptr) return;
  GtkWindow* window = GTK_WINDOW(impl_->top);
  const bool owned = gtk_window_get_transient_for(window) != nullptr;
  gtk_window_set_position(window, owned ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  if (!gtk_widget_get_visible(impl_->top)) return;
  // Already shown: move it now, on its monitor.
  GdkDisplay* display = gtk_widget_get_display(impl_->top);
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(display, gtk_widget_get_window(impl_->top));
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Window::ShowWindow(bool show) {
  if (impl_->top == nullptr) return;
  if (show) {
    gtk_window_present(GTK_WINDOW(impl_->top));
  } else {
    gtk_widget_hide(impl_->top);
  }
}

void Window::Minimize() {
  if (impl_->top != nullptr) gtk_window_iconify(GTK_WINDOW(impl_->top));
}

bool Window::IsMinimized() const { return impl_->minimized; }

int Window::ShowModal() {
  if (impl_->top == nullptr) return impl_->result;
  if (impl_->closed) return impl_->result;
  GtkWindow* window = GTK_WINDOW(impl_->top);
  if (gtk_window_get_transient_for(window) != nullptr) gtk_window_set_modal(window, TRUE);
  gtk_window_present(window);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  impl_->loop = loop;
  g_main_loop_run(loop);
  impl_->loop = nullptr;
  g_main_loop_unref(loop);
  return impl_->result;
}

void Window::Close(int result) {
  if (impl_->closed) return;
  impl_->closed = true;
  impl_->result = result;
  impl_->link->Shut();
  impl_->StopTimers();
  // Its boxes go with it (their loops end first, as they nest in this one).
  for (Window* box : impl_->OwnedWindows()) box->Close(0);
  if (impl_->top != nullptr) {
    gtk_window_set_modal(GTK_WINDOW(impl_->top), FALSE);
    gtk_widget_hide(impl_->top);
    // Off the screen now: the caller may block next (Exec joins the engine), and the unmap
    // would otherwise wait in the connection's buffer for the main loop to run again.
    gdk_display_flush(gtk_widget_get_display(impl_->top));
  }
  if (impl_->loop != nullptr) g_main_loop_quit(impl_->loop);
}

bool Window::IsClosed() const { return impl_->closed; }

void Window::ResizeClient(int width, int height) {
  impl_->client = {width, height};
  if (GtkWidget* content = impl_->Content()) gtk_widget_set_size_request(content, width, height);
  // The window takes its content's size, also when it shrinks.
  if (impl_->top != nullptr) {
    gtk_window_resize(GTK_WINDOW(impl_->top), width, height);
    gtk_widget_queue_resize(impl_->top);
  }
}

Size Window::GetClientSize() const { return impl_->client; }

void Window::SetIcon(HICON icon) {
  if (impl_->top != nullptr) gtk_window_set_icon_list(GTK_WINDOW(impl_->top), IconPixbufs(icon));
}

void Window::SetTitle(std::wstring_view title) {
  if (impl_->top != nullptr)
    gtk_window_set_title(GTK_WINDOW(impl_->top), platform::WideToUtf8(title).c_str());
}

std::wstring Window::GetTitle() const {
  if (impl_->top == nullptr) return {};
  const char* title = gtk_window_get_title(GTK_WINDOW(impl_->top));
  return title ? platform::Utf8ToWide(title) : std::wstring();
}

bool Window::SetTimer(Control* control, int id, unsigned interval_ms) {
  if (impl_->closed) return false;
  KillTimer(control, id);
  const TimerKey key{control, id};
  auto* data = new Impl::TimerData{impl_.get(), key};
  impl_->timers[key] =
      g_timeout_add_full(G_PRIORITY_DEFAULT, interval_ms, &Impl::OnTimer, data, &Impl::FreeTimer);
  return true;
}

void Window::KillTimer(Control* control, int id) {
  auto found = impl_->timers.find(TimerKey{control, id});
  if (found == impl_->timers.end()) return;
  g_source_remove(found->second);
  impl_->timers.erase(found);
}

void Window::SendNotify(Control* control, std::string_view type, std::any payload) {
  Notification notification;
  notification.type = std::string(type);
  notification.sender = control;
  if (control) notification.sender_name = control->GetName();
  notification.payload = std::move(payload);
  Notify(notification);
}

WindowRef Window::GetRef() const { return WindowRef(impl_->link); }

}  // namespace ui

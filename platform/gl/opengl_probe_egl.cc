#include <dlfcn.h>

#include <cstdint>

#include "platform/gl/opengl_probe.h"

namespace platform {
namespace {

// The few EGL and GL declarations the probe needs (EGL 1.5 and EGL_MESA_platform_surfaceless),
// so that building needs no EGL headers.
using EGLDisplay = void*;
using EGLContext = void*;
using EGLConfig = void*;
using EGLSurface = void*;
using EGLBoolean = unsigned int;
using EGLint = int32_t;
using EGLenum = unsigned int;

constexpr EGLint EGL_NONE = 0x3038;
constexpr EGLenum EGL_OPENGL_API = 0x30A2;
constexpr EGLint EGL_CONTEXT_MAJOR_VERSION = 0x3098;
constexpr EGLint EGL_CONTEXT_MINOR_VERSION = 0x30FB;
constexpr EGLint EGL_CONTEXT_OPENGL_PROFILE_MASK = 0x30FD;
constexpr EGLint EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT = 0x00000001;
constexpr EGLenum EGL_PLATFORM_SURFACELESS_MESA = 0x31DD;
constexpr unsigned GL_VENDOR = 0x1F00;
constexpr unsigned GL_RENDERER = 0x1F01;
constexpr unsigned GL_VERSION = 0x1F02;

using GetProcAddressFn = void* (*)(const char*);
using GetPlatformDisplayFn = EGLDisplay (*)(EGLenum, void*, const EGLint*);
using InitializeFn = EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*);
using TerminateFn = EGLBoolean (*)(EGLDisplay);
using BindApiFn = EGLBoolean (*)(EGLenum);
using CreateContextFn = EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*);
using DestroyContextFn = EGLBoolean (*)(EGLDisplay, EGLContext);
using MakeCurrentFn = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
using ReleaseThreadFn = EGLBoolean (*)();
using GetStringFn = const unsigned char* (*)(unsigned);

// The loaded EGL library. It stays loaded for the life of the process once loaded: GL drivers
// keep process-wide state (threads, caches) that is not made to be unloaded.
class Library {
 public:
  explicit Library(const char* name) : handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
  template <typename Fn>
  Fn Get(const char* symbol) const {
    return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, symbol)) : nullptr;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

struct Egl {
  GetProcAddressFn get_proc_address = nullptr;
  InitializeFn initialize = nullptr;
  TerminateFn terminate = nullptr;
  BindApiFn bind_api = nullptr;
  CreateContextFn create_context = nullptr;
  DestroyContextFn destroy_context = nullptr;
  MakeCurrentFn make_current = nullptr;
  ReleaseThreadFn release_thread = nullptr;

  bool Load(const Library& lib) {
    get_proc_address = lib.Get<GetProcAddressFn>("eglGetProcAddress");
    initialize = lib.Get<InitializeFn>("eglInitialize");
    terminate = lib.Get<TerminateFn>("eglTerminate");
    bind_api = lib.Get<BindApiFn>("eglBindAPI");
    create_context = lib.Get<CreateContextFn>("eglCreateContext");
    destroy_context = lib.Get<DestroyContextFn>("eglDestroyContext");
    make_current = lib.Get<MakeCurrentFn>("eglMakeCurrent");
    release_thread = lib.Get<ReleaseThreadFn>("eglReleaseThread");
    return get_proc_address && initialize && terminate && bind_api && create_context &&
           destroy_context && make_current && release_thread;
  }
};

// An initialised display, terminated (with this thread's EGL state released) at scope end.
// Terminating it unloads the driver, which leaves a few of its caches unfreed: the leak-checked
// build keeps the display (and so the driver) for the life of the process instead, so that the
// checker reports only what is ours.
class Display {
 public:
  Display(const Egl& egl, EGLDisplay display) : egl_(egl), display_(display) {}
  ~Display() {
    if (!display_) return;
    egl_.release_thread();
#if !defined(__SANITIZE_ADDRESS__)
    egl_.terminate(display_);
#endif
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  EGLDisplay get() const { return display_; }

 private:
  const Egl& egl_;
  EGLDisplay display_;
};

// A context, made not current and destroyed at scope end.
class Context {
 public:
  Context(const Egl& egl, EGLDisplay display, const EGLint* attributes)
      : egl_(egl), display_(display),
        context_(egl.create_context(display, nullptr, nullptr, attributes)) {}
  ~Context() {
    if (!context_) return;
    if (current_) egl_.make_current(display_, nullptr, nullptr, nullptr);
    egl_.destroy_context(display_, context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  explicit operator bool() const { return context_ != nullptr; }
  bool MakeCurrent() {
    current_ = egl_.make_current(display_, nullptr, nullptr, context_) != 0;
    return current_;
  }

 private:
  const Egl& egl_;
  EGLDisplay display_;
  EGLContext context_;
  bool current_ = false;
};

constexpr int kCoreVersions[][2] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2},
                                    {4, 1}, {4, 0}, {3, 3}, {3, 2}};

}  // namespace

std::optional<OpenglFacts> QueryOpenglFacts() {
  static const Library lib("libEGL.so.1");
  Egl egl;
  if (!lib || !egl.Load(lib)) return std::nullopt;
  auto get_display = reinterpret_cast<GetPlatformDisplayFn>(
      egl.get_proc_address("eglGetPlatformDisplay"));
  if (!get_display) {
    get_display = reinterpret_cast<GetPlatformDisplayFn>(
        egl.get_proc_address("eglGetPlatformDisplayEXT"));
  }
  if (!get_display) return std::nullopt;
  EGLDisplay raw = get_display(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
  if (!raw) return std::nullopt;
  EGLint egl_major = 0;
  EGLint egl_minor = 0;
  if (!egl.initialize(raw, &egl_major, &egl_minor)) return std::nullopt;
  Display display(egl, raw);
  if (!egl.bind_api(EGL_OPENGL_API)) return std::nullopt;

  Context legacy(egl, display.get(), nullptr);
  if (!legacy || !legacy.MakeCurrent()) return std::nullopt;

  OpenglFacts facts;
  for (const auto& v : kCoreVersions) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    Context core(egl, display.get(), attributes);
    if (core) {
      facts.core_major = v[0];
      facts.core_minor = v[1];
      break;
    }
  }

  const auto get_string = reinterpret_cast<GetStringFn>(egl.get_proc_address("glGetString"));
  if (!get_string) return std::nullopt;
  const unsigned char* vendor = get_string(GL_VENDOR);
  const unsigned char* renderer = get_string(GL_RENDERER);
  const unsigned char* version = get_string(GL_VERSION);
  // A driver may answer null (no current context, lost device): that is a failed probe.
  if (!vendor || !renderer || !version) return std::nullopt;
  facts.vendor = reinterpret_cast<const char*>(vendor);
  facts.renderer = reinterpret_cast<const char*>(renderer);
  facts.version = reinterpret_cast<const char*>(version);
  return facts;
}

}  // namespace platform

/*
 * Loads the device-id library once per process and drives its two exports: Init finds and opens
 * the library, calls "a1" with the parameter map turned into JSON text by LurexParamsJson, and
 * records the app key, while GetId later passes that key to "b" and caches the id it returns.
 * Init's state (module_, ready_) lives under init_mutex_ and the id under id_mutex_. GetId takes
 * id_mutex_ first and init_mutex_ only briefly, and Init never takes id_mutex_, so the two locks
 * are never taken in opposite order.
 */
#include "report/lurex_loader.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/process/self_process.h"

namespace {

using InitExport = int32_t (*)(const char* app_key, int32_t number, const char* text,
                               const char* params_json, const char* text2, uint8_t flag);
using IdExport = int32_t (*)(const char* app_key, char* buffer, int32_t size);

std::string JsonString(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x1F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string LurexParamsJson(const std::map<std::string, std::string>& params) {
  if (params.empty()) return "";
  std::string json = "{";
  for (const auto& [key, value] : params) {
    // Before the first pair the text is just "{" (size 1), so every pair but the first is preceded
    // by a comma.
    if (json.size() > 1) json += ",";
    json += "\"" + key + "\":" + JsonString(value);
  }
  return json + "}";
}

LurexLoader& LurexLoader::Instance() {
  static LurexLoader* loader = new LurexLoader();  // never destroyed: the library stays loaded
  return *loader;
}

int LurexLoader::Init(const std::string& app_key, int number, const std::string& text,
                      const std::map<std::string, std::string>& params, const std::string& text2,
                      bool flag, const std::filesystem::path& folder) {
  std::lock_guard lock(init_mutex_);
  // Once "a1" has succeeded, later calls return at once. A failure leaves ready_ false, so the
  // next call tries again and reuses a module that is already open.
  if (ready_) return kOk;
  if (module_ == nullptr) {
    std::filesystem::path dir = folder;
    if (dir.empty()) {
      const std::filesystem::path& exe = platform::SelfExePath();
      if (exe.empty()) return kNoExePath;
      if (!exe.has_parent_path()) return kNoExeFolder;
      dir = exe.parent_path();
    }
    const std::filesystem::path library = dir / "lurex.dll";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(library, ec)) return kNoLibrary;
    module_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) return kLoadFailed;
  }
  const auto init = reinterpret_cast<InitExport>(::dlsym(module_, "a1"));
  if (init == nullptr) return kNoInitExport;
  const std::string json = LurexParamsJson(params);
  if (init(app_key.c_str(), number, text.c_str(), json.c_str(), text2.c_str(), flag ? 1 : 0) != 0) {
    return kInitFailed;
  }
  app_key_ = app_key;
  ready_ = true;
  return kOk;
}

std::string LurexLoader::GetId() {
  std::lock_guard id_lock(id_mutex_);
  void* module = nullptr;
  {
    std::lock_guard init_lock(init_mutex_);
    if (ready_) module = module_;
  }
  // Only fetched while id_ is still empty; after one successful fetch the cached id is returned
  // without calling "b" again.
  if (module != nullptr && id_[0] == '\0') {
    if (const auto fetch = reinterpret_cast<IdExport>(::dlsym(module, "b"))) {
      std::array<char, kIdBufferSize> buffer{};
      if (fetch(app_key_.c_str(), buffer.data(), static_cast<int32_t>(buffer.size())) == 0) {
        buffer.back() = '\0';  // a library that fills all 37 bytes still gives a text
        id_ = buffer;
      }
    }
  }
  return std::string(id_.data());
}

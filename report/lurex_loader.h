// The maker's device-id library "lurex.dll", loaded from the installer's folder (never from a
// search path) and used through two exports:
//   "a1"(app key, number, text, parameters as JSON object text, text, flag) -> 0 on success
//   "b"(app key, 37-byte buffer, 37) -> 0 on success, the 36-character id and a zero in the buffer
// The library stays loaded until the process ends.
//
// Threads: Init and GetId each hold their own lock; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

class LurexLoader {
 public:
  // Init's results.
  enum : int {
    kOk = 0,
    kNoExePath = 1,     // the executable's path could not be read
    kNoExeFolder = 2,   // the executable's path has no folder
    kNoLibrary = 3,     // "lurex.dll" is not in the folder
    kLoadFailed = 4,    // the library could not be loaded
    kNoInitExport = 5,  // the library has no "a1"
    kInitFailed = 6,    // "a1" answered non-zero
  };
  static constexpr size_t kIdBufferSize = 37;

  // The process's loader.
  static LurexLoader& Instance();

  LurexLoader() = default;
  LurexLoader(const LurexLoader&) = delete;
  LurexLoader& operator=(const LurexLoader&) = delete;

  // Loads the library from `folder` (empty: the executable's folder) when not yet loaded and
  // calls "a1"; 0 once that succeeded (now or before), else the failure above. A failure is
  // tried again at the next call.
  int Init(const std::string& app_key, int number, const std::string& text,
           const std::map<std::string, std::string>& params, const std::string& text2, bool flag,
           const std::filesystem::path& folder);
  // The device id, fetched with "b" once Init succeeded; empty until fetched (a failed fetch is
  // tried again at the next call).
  std::string GetId();

 private:
  std::mutex init_mutex_;
  std::mutex id_mutex_;
  bool ready_ = false;       // guarded by init_mutex_ (written), read under id_mutex_ after Init
  void* module_ = nullptr;   // guarded by init_mutex_
  std::string app_key_;      // the key "a1" took; given to "b"
  std::array<char, kIdBufferSize> id_{};  // guarded by id_mutex_
};

// The parameter map as the JSON object text "a1" takes: keys as they are, values escaped; the
// empty text for an empty map.
std::string LurexParamsJson(const std::map<std::string, std::string>& params);

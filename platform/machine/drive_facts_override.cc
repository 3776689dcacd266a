// The test overrides of drive facts: "drive_facts.json" in the machine root.

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/base/file_contents.h"
#include "platform/base/json_text.h"
#include "platform/machine/drive_facts_internal.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/root_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path OverrideFile() { return MachineRoot() / "drive_facts.json"; }

// A missing or refused file, and text that parses to anything but an object, all read as an empty
// object, so callers see no error.
json ReadOverrides() {
  const std::optional<std::string> text = ReadRootFile(OverrideFile());
  if (!text) return json::object();
  json j = ParseOutsideJson(*text);
  return j.is_object() ? j : json::object();
}

bool WriteOverrides(const json& j) {
  const fs::path file = OverrideFile();
  std::error_code ec;
  // The directory result is not checked; only the write's result is returned.
  fs::create_directories(file.parent_path(), ec);
  // Indented by two spaces; invalid UTF-8 in strings is replaced instead of throwing.
  return ReplaceFileContents(file, j.dump(2, ' ', false, json::error_handler_t::replace), 0644) == 0;
}

template <typename T>
void Take(const json& o, const char* key, T& field) {
  const auto it = o.find(key);
  if (it == o.end()) return;
  try {
    field = it->get<T>();
  } catch (const json::exception&) {
    // A member of the wrong type is ignored, as a missing one.
  }
}

// null means "not answered".
template <typename T>
void TakeOptional(const json& o, const char* key, std::optional<T>& field) {
  const auto it = o.find(key);
  if (it == o.end()) return;
  if (it->is_null()) {
    field.reset();
    return;
  }
  try {
    field = it->get<T>();
  } catch (const json::exception&) {
  }
}

// e.g. L'd' gives 'D'; anything outside A-Z gives nullopt, so no key is ever formed for it.
std::optional<char> LetterKey(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') return static_cast<char>(letter - L'a' + 'A');
  if (letter >= L'A' && letter <= L'Z') return static_cast<char>(letter);
  return std::nullopt;
}

}  // namespace

namespace internal {

void ApplyDriveFactOverrides(DriveFacts& f) {
  const auto key = LetterKey(f.letter);
  if (!key) return;
  const json all = ReadOverrides();
  const auto it = all.find(std::string(1, *key));
  if (it == all.end() || !it->is_object()) return;
  const json& o = *it;
  Take(o, "drive_type", f.drive_type);
  if (auto fsn = o.find("file_system"); fsn != o.end() && fsn->is_string()) {
    const std::string s = fsn->get<std::string>();
    // Widened byte by byte, so only ASCII names come through unchanged.
    f.file_system.assign(s.begin(), s.end());
  }
  Take(o, "total_bytes", f.total_bytes);
  Take(o, "free_bytes", f.free_bytes);
  Take(o, "available_bytes", f.available_bytes);
  Take(o, "read_only", f.read_only);
  Take(o, "volume_serial", f.volume_serial);
  const auto disk = o.find("disk");
  if (disk == o.end()) return;
  if (disk->is_null()) {
    f.disk.reset();
    return;
  }
  if (!disk->is_object()) return;
  if (!f.disk) {
    f.disk.emplace();
    // e.g. letter 'D' gives disk number 103.
    f.disk->number = 100 + static_cast<uint32_t>(*key - 'A');
  }
  DiskFacts& d = *f.disk;
  Take(*disk, "number", d.number);
  Take(*disk, "name", d.name);
  Take(*disk, "bus_type", d.bus_type);
  Take(*disk, "removable", d.removable);
  TakeOptional(*disk, "trim_enabled", d.trim_enabled);
  TakeOptional(*disk, "incurs_seek_penalty", d.incurs_seek_penalty);
  TakeOptional(*disk, "nominal_rotation_rate", d.nominal_rotation_rate);
}

}  // namespace internal

bool SetDriveFactOverrides(wchar_t letter, std::string_view json_object) {
  const auto key = LetterKey(letter);
  if (!key) return false;
  // Empty text acts like "{}": both remove the letter's whole entry.
  json update = json_object.empty() ? json::object() : ParseOutsideJson(json_object);
  if (!update.is_object()) return false;
  json all = ReadOverrides();
  const std::string k(1, *key);
  if (update.empty()) {
    all.erase(k);
  } else {
    json& entry = all[k];
    if (!entry.is_object()) entry = json::object();
    for (auto& [name, value] : update.items()) {
      // A disk object merges member by member into an existing disk object, so
      // {"disk":{"name":"sdc"}} keeps earlier disk members; any other member, a null disk
      // included, replaces outright.
      if (name == "disk" && value.is_object() && entry.contains("disk") && entry["disk"].is_object()) {
        entry["disk"].update(value);
      } else {
        entry[name] = value;
      }
    }
  }
  return WriteOverrides(all);
}

bool ClearDriveFactOverrides() {
  std::error_code ec;
  // A missing file is not an error for fs::remove, so clearing when nothing was set returns true.
  fs::remove(OverrideFile(), ec);
  return !ec;
}

}  // namespace platform

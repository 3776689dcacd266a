#include "tools/mirolan-reg/commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "common/env/build_version.h"
#include "platform/base/wide.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/machine_root_check.h"
#include "platform/registry/scoped_key.h"
#include "tools/mirolan-reg/key_spec.h"
#include "tools/mirolan-reg/store_open_cause.h"
#include "tools/mirolan-reg/value_text.h"
#include "tools/options/tool_options.h"

namespace mirolan_reg {
namespace {

using namespace platform;

constexpr const char* kUsage = R"(usage: mirolan-reg COMMAND ...
Reads and writes the registry store of $MIROLAN_ROOT.

  --version                  print the version
  query KEY [VALUE]          show the key's values and subkeys, or one value (named as given)
  add KEY VALUE TYPE DATA    write a value, creating the key when missing
  delete KEY [VALUE]         delete the key with everything below it, or one value
  dump [KEY]                 show the key (default: every hive) and all below it
  deny KEY                   make every write at or below KEY fail with access denied
  allow KEY                  undo "deny KEY"

KEY      HIVE[\SUBKEY...], HIVE one of HKLM, HKCU, HKCR, HKU or their long forms
         (HKEY_LOCAL_MACHINE, ...); HKCR is HKLM\SOFTWARE\Classes.
VALUE    a value name; "" or (default) is the default value.
TYPE     REG_SZ, REG_EXPAND_SZ (DATA is text), REG_DWORD, REG_QWORD (DATA is a decimal,
         0x-hexadecimal or negative number), REG_BINARY (DATA is hexadecimal bytes), or
         hex:TYPE with TYPE a type name or number and DATA the exact bytes in hexadecimal.

Output: one line per value, "    NAME    TYPE    DATA"; strings as text, numbers in decimal
and hexadecimal, other data as hexadecimal bytes ("hex:" marks string or number data whose
bytes do not have the type's form).
Exit status: 0 done, 1 key or value not found (or no machine at the root), 2 bad command
line, 3 refused or failed, 73 MIROLAN_ROOT is set but empty. Reading (query, dump) never
creates a machine root.
)";

// The cause of a registry result in words, for the complaint beside its number.
const char* Cause(LSTATUS rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_PATH_NOT_FOUND: return "path not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_HANDLE: return "invalid handle";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_WRITE_PROTECT: return "the store is read-only";
    case ERROR_DISK_FULL: return "no space left: the disk is full";
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME: return "bad key path or name";
    case ERROR_BUSY: return "the store is busy (locked by another process)";
    case ERROR_TIMEOUT:
    case ERROR_WAIT_TIMEOUT: return "timed out waiting for the store";
    case ERROR_BADKEY: return "bad key";
    case ERROR_CANTOPEN: return "the registry store could not be opened";
    case ERROR_CANTREAD: return "the registry store could not be read";
    case ERROR_CANTWRITE: return "the registry store could not be written";
    case ERROR_REGISTRY_CORRUPT: return "the registry store is damaged";
    case ERROR_REGISTRY_IO_FAILED: return "input/output error on the registry store";
    case ERROR_KEY_DELETED: return "the key was deleted meanwhile";
    default: return "registry error";
  }
}

// Maps a registry result to an exit status; when it is not success, `err` gets one line that
// names the key (and value) and the cause in words beside the Windows error number.
int Report(LSTATUS rc, const std::string& what, std::ostream& err) {
  if (rc == ERROR_SUCCESS) return kExitOk;
  const std::filesystem::path store = platform::MachineRoot() / "registry" / "registry.db";
  // A store on a read-only file system is refused as denied or as unopenable: the cause is the
  // file system, said as such.
  if (rc == ERROR_ACCESS_DENIED || rc == ERROR_CANTOPEN || rc == ERROR_CANTWRITE ||
      rc == ERROR_WRITE_PROTECT) {
    if (const std::optional<std::string> read_only = StoreReadOnlyCause(store)) {
      err << "mirolan-reg: " << what << ": " << *read_only << " (error " << rc << ")\n";
      return kExitFailed;
    }
  }
  err << "mirolan-reg: " << what << ": " << Cause(rc) << " (error " << rc << ")";
  if (rc == ERROR_CANTOPEN) err << ": " << StoreOpenCause(store);
  if (rc == ERROR_DISK_FULL) err << ": the registry store " << store.string() << " cannot grow";
  if (rc == ERROR_ACCESS_DENIED) {
    if (const std::optional<std::string> cause = StoreDeniedCause(store)) err << ": " << *cause;
  }
  err << "\n";
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      return kExitNotFound;
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return kExitUsage;
    default:
      return kExitFailed;
  }
}

// Reading commands look before they open: opening the store would create the machine root and
// an empty registry in it, so a mistyped $MIROLAN_ROOT would seem to be an empty machine.
// Anything at the store's name counts as a store: the registry itself says what is wrong with
// one that is no regular file.
bool MachineMissing(std::ostream& err) {
  const std::filesystem::path root = platform::MachineRoot();
  std::error_code ec;
  if (std::filesystem::exists(
          std::filesystem::symlink_status(root / "registry" / "registry.db", ec)))
    return false;
  // A root we may not look into is left to the store to report.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return false;
  }
  const std::filesystem::file_status status = std::filesystem::status(root, ec);
  const char* why = std::filesystem::is_directory(status) ? " (it holds no registry store)"
                    : std::filesystem::exists(status)     ? " (it is no folder)"
                                                          : " (the folder does not exist)";
  err << "mirolan-reg: no machine at " << root.string() << why
      << "; set MIROLAN_ROOT to a machine root\n";
  return true;
}

int UsageError(const std::string& message, std::ostream& err) {
  return tool_options::UsageError(err, "mirolan-reg", message, kExitUsage);
}

std::wstring ValueNameArg(const std::string& arg) {
  if (arg == "\"\"" || arg == "(default)") return L"";
  return Utf8ToWide(arg);
}

std::string ShownName(const std::wstring& name) {
  return name.empty() ? "(default)" : WideToUtf8(name);
}

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

LSTATUS ReadValue(HKEY key, const std::wstring& name, Value* value) {
  value->name = name;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &value->type, nullptr, &size);
  // The value may grow between the two reads; read again until it fits.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    value->data.resize(size);
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &value->type, value->data.data(), &size);
    if (rc == ERROR_SUCCESS) {
      value->data.resize(size);
      break;
    }
  }
  return rc;
}

// What a key holds, as far as it could be read. Each entry that could not be read is named on
// `err` with its cause and worsens `status`; the others are still read, so that one damaged
// row hides nothing else. An entry deleted by someone else while the key is read is left out.
struct KeyContents {
  std::vector<Value> values;
  std::vector<std::wstring> sub_keys;
  int status = kExitOk;
  bool deleted = false;  // the key itself was deleted meanwhile
  bool unread = false;   // nothing could be read (named on `err`), or the key was deleted
};

KeyContents ReadKey(HKEY key, const std::string& shown, std::ostream& err) {
  KeyContents contents;
  // The counts bound the loops below: a damaged entry is skipped, not read again for ever.
  DWORD sub_keys = 0;
  DWORD values = 0;
  LSTATUS rc = RegQueryInfoKeyW(key, &sub_keys, nullptr, &values, nullptr, nullptr);
  const auto failed = [&](LSTATUS code, const std::string& what) {
    if (code == ERROR_KEY_DELETED) {
      contents.deleted = contents.unread = true;
      return;
    }
    contents.status = std::max(contents.status, Report(code, what, err));
  };
  if (rc != ERROR_SUCCESS) {
    failed(rc, shown);
    contents.unread = true;
    return contents;
  }
  for (DWORD i = 0; i < values && !contents.deleted; ++i) {
    std::wstring name(16384, L'\0');
    DWORD chars = static_cast<DWORD>(name.size());
    rc = RegEnumValueW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    Value value;
    if (rc == ERROR_SUCCESS) {
      name.resize(chars);
      rc = ReadValue(key, name, &value);
      if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted since it was listed
      if (rc != ERROR_SUCCESS) failed(rc, shown + " value " + ShownName(name));
    } else {
      failed(rc, fmt::format("{} value number {}", shown, i + 1));
    }
    if (rc == ERROR_SUCCESS) contents.values.push_back(std::move(value));
  }
  for (DWORD i = 0; i < sub_keys && !contents.deleted; ++i) {
    wchar_t name[256];
    DWORD chars = 256;
    rc = RegEnumKeyExW(key, i, name, &chars, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS)
      contents.sub_keys.emplace_back(name, chars);
    else
      failed(rc, fmt::format("{} subkey number {}", shown, i + 1));
  }
  return contents;
}

void PrintValue(const Value& value, std::ostream& out) {
  out << "    " << ShownName(value.name) << "    " << TypeName(value.type) << "    "
      << FormatData(value.type, value.data) << "\n";
}

std::optional<KeySpec> KeyArg(const std::string& arg, std::ostream& err) {
  auto key_path = ParseKeySpec(arg);
  if (!key_path) UsageError("unknown hive in key: " + arg, err);
  return key_path;
}

int Query(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args.size() > 3) return UsageError("query needs KEY [VALUE]", err);
  auto key_path = KeyArg(args[1], err);
  if (!key_path) return kExitUsage;
  if (MachineMissing(err)) return kExitNotFound;
  const std::string shown = WideToUtf8(key_path->Display());
  ScopedKey key;
  LSTATUS rc = RegOpenKeyExW(key_path->root, key_path->sub_key.c_str(), 0, KEY_READ, key.receive());
  if (rc != ERROR_SUCCESS) return Report(rc, shown, err);

  if (args.size() == 3) {
    Value value;
    rc = ReadValue(key.get(), ValueNameArg(args[2]), &value);
    if (rc != ERROR_SUCCESS) return Report(rc, shown + " value " + args[2], err);
    out << shown << "\n";
    PrintValue(value, out);
    return kExitOk;
  }
  const KeyContents contents = ReadKey(key.get(), shown, err);
  if (contents.deleted) return Report(ERROR_KEY_DELETED, shown, err);
  if (contents.unread) return contents.status;
  out << shown << "\n";
  for (const auto& value : contents.values) PrintValue(value, out);
  if (!contents.sub_keys.empty()) out << "\n";
  for (const auto& name : contents.sub_keys)
    out << WideToUtf8(key_path->Child(name).Display()) << "\n";
  return contents.status;
}

int Add(const std::vector<std::string>& args, std::ostream& err) {
  if (args.size() != 5) return UsageError("add needs KEY VALUE TYPE DATA", err);
  auto key_path = KeyArg(args[1], err);
  if (!key_path) return kExitUsage;
  const std::string& type_arg = args[3];
  DWORD type = REG_NONE;
  std::optional<std::vector<uint8_t>> data;
  if (type_arg.size() > 4 && std::equal(type_arg.begin(), type_arg.begin() + 4, "hex:")) {
    auto raw_type = ParseType(type_arg.substr(4));
    if (!raw_type) return UsageError("unknown type: " + type_arg.substr(4), err);
    type = *raw_type;
    data = ParseHex(args[4]);
    if (!data) return UsageError("not hexadecimal bytes: " + args[4], err);
  } else {
    auto named = ParseType(type_arg);
    if (!named) return UsageError("unknown type: " + type_arg, err);
    type = *named;
    std::string why;
    data = ParseData(type, args[4], &why);
    if (!data) return UsageError(why, err);
  }
  const std::string shown = WideToUtf8(key_path->Display());
  ScopedKey key;
  LSTATUS rc = RegCreateKeyExW(key_path->root, key_path->sub_key.c_str(), 0,
                               REG_OPTION_NON_VOLATILE, KEY_WRITE, key.receive(), nullptr);
  if (rc != ERROR_SUCCESS) return Report(rc, shown, err);
  const std::wstring name = ValueNameArg(args[2]);
  rc = RegSetValueExW(key.get(), name.c_str(), 0, type, data->data(),
                      static_cast<DWORD>(data->size()));
  return Report(rc, shown + " value " + args[2], err);
}

int Delete(const std::vector<std::string>& args, std::ostream& err) {
  if (args.size() < 2 || args.size() > 3) return UsageError("delete needs KEY [VALUE]", err);
  auto key_path = KeyArg(args[1], err);
  if (!key_path) return kExitUsage;
  const std::string shown = WideToUtf8(key_path->Display());
  if (args.size() == 2) {
    if (key_path->sub_key.empty()) return UsageError("refusing to delete a whole hive", err);
    return Report(RegDeleteTreeW(key_path->root, key_path->sub_key.c_str()), shown, err);
  }
  ScopedKey key;
  LSTATUS rc =
      RegOpenKeyExW(key_path->root, key_path->sub_key.c_str(), 0, KEY_SET_VALUE, key.receive());
  if (rc != ERROR_SUCCESS) return Report(rc, shown, err);
  return Report(RegDeleteValueW(key.get(), ValueNameArg(args[2]).c_str()),
                shown + " value " + args[2], err);
}

// Shows the open `key`, named `key_path`, and everything below it; returns the exit status,
// kExitOk only when all of it was shown. A key deleted by someone else since it was listed is
// left out.
int DumpKey(HKEY key, const KeySpec& key_path, std::ostream& out, std::ostream& err) {
  const std::string shown = WideToUtf8(key_path.Display());
  const KeyContents contents = ReadKey(key, shown, err);
  if (contents.unread) return contents.status;
  out << shown << "\n";
  for (const auto& value : contents.values) PrintValue(value, out);
  out << "\n";
  int status = contents.status;
  for (const auto& name : contents.sub_keys) {
    const KeySpec child_path = key_path.Child(name);
    ScopedKey child;
    const LSTATUS rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, child.receive());
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) continue;
    status =
        std::max(status, rc == ERROR_SUCCESS ? DumpKey(child.get(), child_path, out, err)
                                             : Report(rc, WideToUtf8(child_path.Display()), err));
  }
  return status;
}

int Dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() > 2) return UsageError("dump takes at most KEY", err);
  std::vector<KeySpec> tops;
  if (args.size() == 2) {
    auto key_path = KeyArg(args[1], err);
    if (!key_path) return kExitUsage;
    tops.push_back(*key_path);
  } else {
    for (const char* hive : {"HKLM", "HKCU", "HKU"}) tops.push_back(*ParseKeySpec(hive));
  }
  if (MachineMissing(err)) return kExitNotFound;
  int status = kExitOk;
  for (const auto& top : tops) {
    ScopedKey key;
    const LSTATUS rc = RegOpenKeyExW(top.root, top.sub_key.c_str(), 0, KEY_READ, key.receive());
    // A key (or a store) that cannot be opened ends the dump, as it ends any other command.
    if (rc != ERROR_SUCCESS) return std::max(status, Report(rc, WideToUtf8(top.Display()), err));
    status = std::max(status, DumpKey(key.get(), top, out, err));
  }
  return status;
}

int Deny(const std::vector<std::string>& args, bool deny, std::ostream& err) {
  if (args.size() != 2) return UsageError(args[0] + " needs KEY", err);
  auto key_path = KeyArg(args[1], err);
  if (!key_path) return kExitUsage;
  return Report(RegDenyWrites(key_path->root, key_path->sub_key.c_str(), deny), WideToUtf8(key_path->Display()),
                err);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return kExitUsage;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return kExitOk;
  }
  if (command == "--version") {
    PrintVersionLine(out, "mirolan-reg");
    return kExitOk;
  }
  // Checked before the store is looked at: an empty setting names no root at all.
  if (const std::optional<std::string> empty = platform::EmptyMachineRootSetting()) {
    err << "mirolan-reg: " << *empty << " (see MIROLAN_ROOT)\n";
    return platform::kUnusableRootExitCode;
  }
  if (command == "query") return Query(args, out, err);
  if (command == "add") return Add(args, err);
  if (command == "delete") return Delete(args, err);
  if (command == "dump") return Dump(args, out, err);
  if (command == "deny") return Deny(args, true, err);
  if (command == "allow") return Deny(args, false, err);
  // Only the first word may be an option: the words after a command are its operands (a
  // REG_DWORD's DATA may be "-5").
  if (command.size() > 1 && command[0] == '-') {
    return UsageError("unknown option '" + command + "'", err);
  }
  return UsageError("unknown command: " + command, err);
}

}  // namespace mirolan_reg

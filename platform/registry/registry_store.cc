#include "platform/registry/registry_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/line_once.h"
#include "platform/base/wide.h"
#include "platform/database_files/database_files.h"
#include "platform/registry/registry_names.h"

namespace platform::registry_internal {
namespace {

constexpr std::chrono::milliseconds kDefaultLockWait{10000};

// The budget of RegLimitLockWaits: whether one was set, and what is left of it.
std::atomic<bool> g_waits_limited{false};
std::atomic<int64_t> g_wait_budget_ns{0};
std::atomic<bool> g_gave_up_on_lock{false};

// No room for a write: SQLite says "full" for its own files, and a system error (ENOSPC, or
// EDQUOT for a user over quota) in an I/O error or a failed open, as when its shared-memory
// file cannot grow. Windows calls both ERROR_DISK_FULL.
bool NoSpace(int rc, sqlite3* db) {
  if ((rc & 0xFF) == SQLITE_FULL) return true;
  if (db == nullptr || ((rc & 0xFF) != SQLITE_IOERR && (rc & 0xFF) != SQLITE_CANTOPEN)) {
    return false;
  }
  const int error = sqlite3_system_errno(db);
  return error == ENOSPC || error == EDQUOT;
}

// `db`, when given, tells a failed system call's cause.
LSTATUS CodeFromSqlite(int rc, sqlite3* db = nullptr) {
  if (NoSpace(rc, db)) return ERROR_DISK_FULL;
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

[[noreturn]] void Fail(int rc, sqlite3* db) { throw StoreError(CodeFromSqlite(rc, db)); }

// A prepared statement, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(rc, db_);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    // A null pointer would bind SQL NULL; an empty name is an empty text.
    Check(sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                            static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, std::span<const uint8_t> bytes) {
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    static const uint8_t kEmpty = 0;
    const void* data = bytes.empty() ? &kEmpty : bytes.data();
    Check(sqlite3_bind_blob(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }

  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(rc, db_);
  }
  void Run() {
    while (Step()) {
    }
  }

  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  int Type(int col) const { return sqlite3_column_type(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }
  std::vector<uint8_t> Blob(int col) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, col))
             : std::vector<uint8_t>();
  }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) Fail(rc, db_);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, db);
}

// Switching a fresh file to WAL takes a lock that another process creating the same store
// may hold; the busy handler does not cover every such case, so retry until the deadline.
void ExecWhileBusy(sqlite3* db, const char* sql, Deadline deadline) {
  while (true) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) Fail(rc, db);
    if (!PauseForLock(deadline, std::chrono::milliseconds(5))) Fail(rc, db);
  }
}

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_values(
  key_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key_id, fold));
CREATE INDEX IF NOT EXISTS reg_values_order ON reg_values(key_id, seq);
CREATE TABLE IF NOT EXISTS denied(
  hive INTEGER NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY(hive, path));
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (3, NULL, 'HKEY_USERS', 'HKEY_USERS');
INSERT OR IGNORE INTO keys(parent, name, fold) VALUES (1, 'SOFTWARE', 'SOFTWARE');
INSERT OR IGNORE INTO keys(parent, name, fold)
  SELECT id, 'Classes', 'CLASSES' FROM keys WHERE parent = 1 AND fold = 'SOFTWARE';
)sql";

// True when the tables and the fixed keys are there, so that opening needs no write lock
// (another process may hold it for long).
bool HasSchema(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name IN "
      "('keys', 'reg_values', 'reg_values_order', 'denied')) = 4 AND "
      "(SELECT COUNT(*) FROM keys WHERE id IN (1, 2, 3)) = 3 AND "
      "EXISTS(SELECT 1 FROM keys s JOIN keys c ON c.parent = s.id "
      "WHERE s.parent = 1 AND s.fold = 'SOFTWARE' AND c.fold = 'CLASSES')";
  // A missing table fails the statement: that is a store without its schema.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  const int rc = sqlite3_step(stmt);
  const bool present = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && (rc & 0xFF) != SQLITE_ERROR) Fail(rc, db);
  return present;
}

// A value row of "SELECT name, fold, type, data". Rows no registry call writes are damage: a
// name whose folded form is not its fold (no lookup by that name would find it), or a type that
// is not a 32-bit number (it would be shown cut to one, as some other type).
ValueRecord ValueFromRow(const Statement& s) {
  const std::string name = s.Text(0);
  const int64_t type = s.Int(2);
  if (s.Type(2) != SQLITE_INTEGER || type < 0 || type > int64_t{0xFFFFFFFF}) {
    throw StoreError(ERROR_REGISTRY_CORRUPT);
  }
  ValueRecord value{Utf8ToWide(name), static_cast<DWORD>(type), s.Blob(3)};
  if (FoldName(value.name) != s.Text(1)) throw StoreError(ERROR_REGISTRY_CORRUPT);
  return value;
}

size_t CodePoints(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Whether this process may read the store but not change it: the file, or the folder that holds
// its journal files, refuses writing (another user's machine root, a read-only mount).
bool ReadOnlyForUs(const std::filesystem::path& file) {
  return ::access(file.c_str(), R_OK) == 0 &&
         (::access(file.c_str(), W_OK) != 0 || ::access(file.parent_path().c_str(), W_OK) != 0);
}

// A file path as an SQLite URI path: the characters a URI gives a meaning are escaped.
std::string UriPath(const std::filesystem::path& file) {
  std::string uri;
  for (const char c : file.string()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[c & 0xF];
    } else {
      uri += c;
    }
  }
  return uri;
}

}  // namespace

std::chrono::milliseconds LockWait() {
  const char* text = std::getenv("MIROLAN_REGISTRY_LOCK_WAIT_MS");
  if (text == nullptr || *text == '\0') return kDefaultLockWait;
  char* end = nullptr;
  errno = 0;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || text[0] == '-' || ms > 3'600'000) return kDefaultLockWait;
  return std::chrono::milliseconds(ms);
}

bool PauseForLock(Deadline deadline, Deadline::duration wanted) {
  const auto now = Deadline::clock::now();
  if (now >= deadline) return false;
  auto pause = std::min<Deadline::duration>(wanted, deadline - now);
  const bool limited = g_waits_limited.load();
  if (limited) {
    const std::chrono::nanoseconds left(g_wait_budget_ns.load());
    if (left <= left.zero()) return false;
    pause = std::min<Deadline::duration>(pause, left);
  }
  std::this_thread::sleep_for(pause);
  if (limited) {
    // What the sleep took, which a busy machine makes longer than asked.
    g_wait_budget_ns -= std::chrono::duration_cast<std::chrono::nanoseconds>(
                            Deadline::clock::now() - now)
                            .count();
  }
  return true;
}

void LimitLockWaits(std::chrono::milliseconds budget) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(budget).count();
  if (!g_waits_limited.load()) {
    // The budget is in place before a wait looks at it.
    g_wait_budget_ns = ns;
    g_waits_limited = true;
    return;
  }
  int64_t left = g_wait_budget_ns.load();
  while (ns < left && !g_wait_budget_ns.compare_exchange_weak(left, ns)) {
  }
}

void NoteGaveUpOnLock() { g_gave_up_on_lock = true; }

bool GaveUpOnLock() { return g_gave_up_on_lock.load(); }

KeyPath KeyPath::Child(std::string_view folded_name) const {
  KeyPath child{hive, folded};
  if (!child.folded.empty()) child.folded += '\\';
  child.folded += folded_name;
  return child;
}

Store::Store(std::filesystem::path file, sqlite3* db)
    : file_(std::move(file)), db_(db), owner_(getpid()), deadline_(Deadline::clock::now()) {}

int Store::OnBusy(void* store, int attempt) {
  // Short sleeps first: most locks are held for a single call of another process.
  const auto pause = std::chrono::milliseconds(attempt < 10 ? 1 : attempt < 30 ? 5 : 20);
  return PauseForLock(static_cast<Store*>(store)->deadline_, pause) ? 1 : 0;
}

Store::~Store() {
  if (db_) sqlite3_close_v2(db_);
}

// Read-only: its schema is there already, and WAL readers need the shared-memory file beside the
// store. While a writer has the store open that file exists and is shared read-only; otherwise
// no writer has it open, and it is opened as immutable, which needs no such file (a writer that
// starts later is not seen by this connection).
std::unique_ptr<Store> Store::OpenReadOnly(const std::filesystem::path& file,
                                           Deadline deadline) {
  for (const char* query : {"?mode=ro", "?immutable=1"}) {
    sqlite3* db = nullptr;
    const std::string uri = "file:" + UriPath(file) + query;
    const int rc = sqlite3_open_v2(uri.c_str(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    std::unique_ptr<Store> store(new Store(file, db));
    if (rc != SQLITE_OK) throw StoreError(CodeFromSqlite(rc));
    store->deadline_ = deadline;
    sqlite3_busy_handler(db, &Store::OnBusy, store.get());
    if (sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr) == SQLITE_OK) {
      return store;
    }
  }
  throw StoreError(ERROR_CANTOPEN);
}

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, Deadline deadline) {
  // The store and its side files lie in the user's machine root: a link, a FIFO or a folder
  // planted there is refused before SQLite opens (or waits on) it.
  if (const auto refused = CheckDatabaseFiles(file)) {
    // Registry calls give codes only; "could not be opened" alone would not say which file is
    // wrong and how.
    WriteLineOnce("registry: " + refused->Text());
    throw StoreError(ERROR_CANTOPEN);
  }
  if (ReadOnlyForUs(file)) return OpenReadOnly(file, deadline);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // A folder on the way that we may not enter or write: Windows says access denied for a store
  // it may not open.
  if (ec == std::errc::permission_denied) throw StoreError(ERROR_ACCESS_DENIED);
  if (ec && !std::filesystem::is_directory(file.parent_path(), ec)) {
    throw StoreError(ERROR_CANTOPEN);
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned from here on, also when opening failed (SQLite may hand back a handle then).
  std::unique_ptr<Store> store(new Store(file, db));
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_NOMEM) throw StoreError(ERROR_OUTOFMEMORY);
    if (NoSpace(rc, db)) throw StoreError(ERROR_DISK_FULL);
    throw StoreError(db != nullptr && sqlite3_system_errno(db) == EACCES ? ERROR_ACCESS_DENIED
                                                                         : ERROR_CANTOPEN);
  }
  store->deadline_ = deadline;
  sqlite3_busy_handler(db, &Store::OnBusy, store.get());
  ExecWhileBusy(db, "PRAGMA journal_mode=WAL", deadline);
  // NORMAL in WAL mode keeps the file consistent on any crash; like the Windows registry's
  // lazy flush, only the last writes before a power loss may be lost.
  Exec(db, "PRAGMA synchronous=NORMAL");
  if (HasSchema(db)) return store;
  ExecWhileBusy(db, "BEGIN IMMEDIATE", deadline);
  try {
    Exec(db, kSchema);
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return store;
}

Transaction::Transaction(Store& store, Mode mode, Deadline deadline) : db_(store.db_) {
  store.deadline_ = deadline;
  Exec(db_, mode == Mode::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  Exec(db_, "COMMIT");
  open_ = false;
}

bool Transaction::KeyExists(int64_t id) {
  Statement s(db_, "SELECT 1 FROM keys WHERE id = ?");
  return s.Bind(1, id).Step();
}

std::optional<int64_t> Transaction::FindSubKey(int64_t parent, std::wstring_view name) {
  Statement s(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  s.Bind(1, parent).Bind(2, FoldName(name));
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

int64_t Transaction::CreateSubKey(int64_t parent, std::wstring_view name) {
  Statement s(db_, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
  s.Bind(1, parent).Bind(2, WideToUtf8(name)).Bind(3, FoldName(name)).Run();
  return sqlite3_last_insert_rowid(db_);
}

KeyPath Transaction::PathOf(int64_t id) {
  std::vector<std::string> folds;
  while (true) {
    Statement s(db_, "SELECT parent, fold FROM keys WHERE id = ?");
    if (!s.Bind(1, id).Step()) throw StoreError(ERROR_KEY_DELETED);
    if (s.IsNull(0)) break;
    folds.push_back(s.Text(1));
    id = s.Int(0);
  }
  KeyPath path{id, {}};
  for (auto it = folds.rbegin(); it != folds.rend(); ++it) path = path.Child(*it);
  return path;
}

std::vector<std::pair<int64_t, std::string>> Transaction::SubKeys(int64_t parent) {
  Statement s(db_, "SELECT id, fold FROM keys WHERE parent = ? ORDER BY fold");
  s.Bind(1, parent);
  std::vector<std::pair<int64_t, std::string>> out;
  while (s.Step()) out.emplace_back(s.Int(0), s.Text(1));
  return out;
}

int64_t Transaction::CountSubKeys(int64_t parent) {
  Statement s(db_, "SELECT COUNT(*) FROM keys WHERE parent = ?");
  s.Bind(1, parent).Step();
  return s.Int(0);
}

std::optional<std::wstring> Transaction::SubKeyNameAt(int64_t parent, DWORD index) {
  Statement s(db_, "SELECT name, fold FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
  if (!s.Bind(1, parent).Bind(2, int64_t{index}).Step()) return std::nullopt;
  std::wstring name = Utf8ToWide(s.Text(0));
  // A listed name must open its key: one valid key name whose folded form is the row's.
  std::vector<std::wstring> names;
  if (SplitSubKey(name.c_str(), &names) != ERROR_SUCCESS || names.size() != 1 ||
      names.front() != name || FoldName(name) != s.Text(1)) {
    throw StoreError(ERROR_REGISTRY_CORRUPT);
  }
  return name;
}

void Transaction::DeleteKey(int64_t id) {
  DeleteAllValues(id);
  Statement(db_, "DELETE FROM keys WHERE id = ?").Bind(1, id).Run();
}

std::optional<ValueRecord> Transaction::GetValue(int64_t key, std::wstring_view name) {
  Statement s(db_, "SELECT name, fold, type, data FROM reg_values WHERE key_id = ? AND fold = ?");
  if (!s.Bind(1, key).Bind(2, FoldName(name)).Step()) return std::nullopt;
  return ValueFromRow(s);
}

std::optional<ValueRecord> Transaction::ValueAt(int64_t key, DWORD index) {
  Statement s(db_,
              "SELECT name, fold, type, data FROM reg_values WHERE key_id = ? ORDER BY seq "
              "LIMIT 1 OFFSET ?");
  if (!s.Bind(1, key).Bind(2, int64_t{index}).Step()) return std::nullopt;
  return ValueFromRow(s);
}

void Transaction::SetValue(int64_t key, std::wstring_view name, DWORD type,
                           std::span<const uint8_t> data) {
  Statement s(db_,
              "INSERT INTO reg_values(key_id, seq, name, fold, type, data) VALUES("
              "?1, (SELECT IFNULL(MAX(seq), 0) + 1 FROM reg_values WHERE key_id = ?1), "
              "?2, ?3, ?4, ?5) "
              "ON CONFLICT(key_id, fold) DO UPDATE SET type = excluded.type, "
              "data = excluded.data");
  s.Bind(1, key).Bind(2, WideToUtf8(name)).Bind(3, FoldName(name)).Bind(4, int64_t{type});
  s.BindBlob(5, data).Run();
}

bool Transaction::DeleteValue(int64_t key, std::wstring_view name) {
  Statement(db_, "DELETE FROM reg_values WHERE key_id = ? AND fold = ?")
      .Bind(1, key)
      .Bind(2, FoldName(name))
      .Run();
  return sqlite3_changes(db_) > 0;
}

void Transaction::DeleteAllValues(int64_t key) {
  Statement(db_, "DELETE FROM reg_values WHERE key_id = ?").Bind(1, key).Run();
}

KeyCounts Transaction::Counts(int64_t key) {
  KeyCounts counts;
  Statement keys(db_, "SELECT name FROM keys WHERE parent = ?");
  keys.Bind(1, key);
  while (keys.Step()) {
    ++counts.sub_keys;
    counts.max_sub_key_len =
        std::max(counts.max_sub_key_len, static_cast<DWORD>(CodePoints(keys.Text(0))));
  }
  Statement values(db_, "SELECT name, length(data) FROM reg_values WHERE key_id = ?");
  values.Bind(1, key);
  while (values.Step()) {
    ++counts.values;
    counts.max_value_name_len =
        std::max(counts.max_value_name_len, static_cast<DWORD>(CodePoints(values.Text(0))));
    counts.max_value_len = std::max(counts.max_value_len, static_cast<DWORD>(values.Int(1)));
  }
  return counts;
}

bool Transaction::IsDenied(const KeyPath& path) {
  Statement s(db_, "SELECT path FROM denied WHERE hive = ?");
  s.Bind(1, path.hive);
  while (s.Step()) {
    const std::string denied = s.Text(0);
    if (denied.empty() || path.folded == denied) return true;
    if (path.folded.size() > denied.size() && path.folded.starts_with(denied) &&
        path.folded[denied.size()] == '\\')
      return true;
  }
  return false;
}

void Transaction::SetDenied(const KeyPath& path, bool deny) {
  Statement s(db_, deny ? "INSERT OR IGNORE INTO denied(hive, path) VALUES(?, ?)"
                        : "DELETE FROM denied WHERE hive = ? AND path = ?");
  s.Bind(1, path.hive).Bind(2, path.folded).Run();
}

}  // namespace platform::registry_internal

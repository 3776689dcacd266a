// The request queue in-process on real database files: the file and its table, the writes, the
// due-row selection with a fixed clock, unreadable rows and bounds. A second connection stands in
// for what another program might have written.
#include "telvor_sdk/report/storage/request_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "platform/kernel/kernel.h"
#include "telvor_sdk/report/storage/app_key.h"
#include "telvor_sdk/report/storage/request_json.h"
#include "tests/platform/registry/temp_root.h"

namespace {

namespace fs = std::filesystem;

// A key the key check accepts (asserted below); the queue file's name is built from it.
constexpr const char* kKey = "A1B2C3D4E5F6G7H8";
// Storages made by Open read this value through now_, so due times and failure stamps in these
// tests are exact numbers.
constexpr int64_t kNow = 1'800'000'000;  // the fixed clock, seconds since 1970
// 315,360,000 seconds, leap days ignored; used only as a stamp far enough ahead that no wait could
// end before it.
constexpr int64_t kTenYears = 10 * 365 * 24 * 3600;

class RequestStorageTest : public ::testing::Test {
 protected:
  std::string Folder() const { return (root_.path() / "queue").string(); }
  // The same file name GetDbPath yields for this folder and key (as the GetStorageDir test
  // checks), so helper connections open the very file the storage uses.
  fs::path File() const { return fs::path(Folder()) / (std::string("tq_") + kKey + "_0e.db"); }

  // A storage on the fixed clock whose failures are collected in log_.
  std::unique_ptr<RequestStorage> Open() {
    // The second lambda is the storage's clock: a test moves time by assigning now_ before the
    // call that reads it.
    auto storage = std::make_unique<RequestStorage>(
        [this](std::string_view function, std::string_view text, const std::source_location&) {
          log_.push_back(std::string(function) + ": " + std::string(text));
        },
        [this] { return now_; });
    // Init is expected to succeed here; tests that need a failing Init build their storage by
    // hand.
    EXPECT_TRUE(storage->Init(Folder(), kKey));
    // The stale-row repair logs exactly one record through the sink, so the log being that single
    // line is how the fixture tells a repair happened; any other record leaves repaired_ false.
    repaired_ = log_ == std::vector<std::string>{
                            "RequestStorage::UpdateRequestState: update db state........"};
    // Cleared so each test's assertions on log_ see only records made after the open.
    log_.clear();
    return storage;
  }

  // A row as another program might have put it; NULL where `content` is nullptr.
  int64_t PutRow(const char* content, int64_t report_count = 0, int64_t failed_at = 0,
                 int64_t running = 0, int64_t priority = 0, const char* event_code = "ev") {
    // A separate connection with a 3000 ms busy time-out, so the row arrives as if written by
    // another program and is not seen through the storage's own connection.
    SQLite::Database db(File().string(), SQLite::OPEN_READWRITE, 3000);
    SQLite::Statement insert(db,
                             "INSERT INTO telvor_events (event_code, priority, report_count, "
                             "event_time, event_content, last_upload_failed_time, running) "
                             "VALUES (?, ?, ?, 1234, ?, ?, ?)");
    // Left unbound when event_code is nullptr, so the column is NULL; the unreadable-row test
    // relies on this.
    if (event_code) insert.bind(1, event_code);
    insert.bind(2, priority);
    insert.bind(3, report_count);
    // The pointer-and-size overload binds a BLOB without copying, so content must outlive exec; a
    // nullptr content leaves the column NULL.
    if (content) insert.bindNoCopy(4, content, static_cast<int>(std::string_view(content).size()));
    insert.bind(5, failed_at);
    insert.bind(6, running);
    insert.exec();
    // The new row's id, which tests compare with the ids a load hands out.
    return db.getLastInsertRowid();
  }
  // Read-only and without a busy time-out; returns the first column of the first row, so it suits
  // single-value counts and lookups.
  int64_t Query(const std::string& sql) {
    SQLite::Database db(File().string(), SQLite::OPEN_READONLY);
    return db.execAndGet(sql).getInt64();
  }
  // One load, its row ids in the order the storage handed them out.
  std::vector<int64_t> LoadIds(RequestStorage& storage) {
    TelvorRequestList list;
    storage.LoadPendingRequests(list);
    std::vector<int64_t> ids;
    for (const auto& request : list) ids.push_back(request->row_id_);
    return ids;
  }

  mirolan_test::TempMachineRoot root_;  // named objects and files of this test only
  // Read on each call that needs the time, not captured at open.
  int64_t now_ = kNow;
  // Each entry is "function: text" from the storage's sink.
  std::vector<std::string> log_;
  bool repaired_ = false;  // whether the last Open repaired stale rows
};

// Columns are read in declaration order (cid), so a reordered or retyped column fails; SELECT * in
// later tests depends on this order.
TEST_F(RequestStorageTest, Init_CreatesTheFileWithItsColumnsInOrderWalAndPower) {
  auto storage = Open();
  ASSERT_TRUE(fs::is_regular_file(File()));
  SQLite::Database db(File().string(), SQLite::OPEN_READONLY);
  SQLite::Statement columns(db,
                            "SELECT name, type FROM pragma_table_info('telvor_events') "
                            "ORDER BY cid");
  std::vector<std::string> got;
  while (columns.executeStep())
    got.push_back(columns.getColumn(0).getString() + " " + columns.getColumn(1).getString());
  EXPECT_EQ(got, (std::vector<std::string>{"id INTEGER", "event_code TEXT", "priority INTEGER",
                                           "report_count INTEGER", "event_time BIGINT",
                                           "event_content BLOB", "last_upload_failed_time INTEGER",
                                           "running INTEGER"}));
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  // A fresh machine root has no holder of the queue's mutex, so this first open runs the repair.
  EXPECT_TRUE(repaired_);  // the first in this machine
}

TEST_F(RequestStorageTest, Init_RefusesAnAppKeyThatIsNotSixteenUpperLettersOrDigits) {
  // One key of sixteen bytes with a NUL inside, one ending in a two-byte UTF-8 letter; each must
  // be refused by the validator and by Init alike.
  const std::string keys[] = {"",
                              "A1B2C3D4E5F6G7H",    // 15
                              "A1B2C3D4E5F6G7H8I",  // 17
                              "a1b2c3d4e5f6g7h8",   // lower case
                              "../../A1B2C3D4E5F",  // a path
                              "A1B2C3D4/5F6G7H8",
                              std::string("A1B2C3D4\0E5F6G7H", 16),
                              "A1B2C3D4E5F6G7\xC3\x89"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(IsValidAppKey(key));
    RequestStorage storage;
    EXPECT_FALSE(storage.Init(Folder(), key));
  }
  // The key is refused before any directory or file is made, even for keys shaped like paths.
  EXPECT_FALSE(fs::exists(Folder()));  // nothing was made anywhere near it
  EXPECT_TRUE(IsValidAppKey(kKey));
}

TEST_F(RequestStorageTest, GetStorageDir_EmptyFolderIsTheRoamingTelvorFolder) {
  // An empty folder selects the default directory, which must exist after the call.
  const fs::path dir = RequestStorage::GetStorageDir("");
  EXPECT_EQ(dir.filename(), "telvor");
  EXPECT_EQ(dir.parent_path().filename(), "Zorvane");
  EXPECT_EQ(dir.parent_path().parent_path().filename(), "Roaming");
  EXPECT_TRUE(fs::is_directory(dir));
  // GetDbPath only joins the folder with the key-based name; "/x/y" need not exist.
  EXPECT_EQ(RequestStorage::GetDbPath("/x/y", kKey), fs::path("/x/y/tq_A1B2C3D4E5F6G7H8_0e.db"));
}

TEST_F(RequestStorageTest, RecordRequest_StoresEveryFieldAndKeepsRowsAcrossOpens) {
  int64_t row = 0;
  {
    auto storage = Open();
    // Params are given out of order (b before a) to show the stored text is sorted by name.
    TelvorRequest request("dt_click", {{"b", "2"}, {"a", "\xE4\xB8\xAD"}});
    request.event_time_ = 1'700'000'000'123;
    // Four billion does not fit a signed 32-bit value, so this checks report_count survives as a
    // 64-bit column.
    request.report_count_ = 4'000'000'000u;
    request.priority_ = -7;
    // The true argument stores the row as running (column 7 below is 1).
    ASSERT_TRUE(storage->RecordRequest(request, true, row));
    EXPECT_GT(row, 0);
  }
  SQLite::Database db(File().string(), SQLite::OPEN_READONLY);
  SQLite::Statement stored(db, "SELECT * FROM telvor_events");
  ASSERT_TRUE(stored.executeStep());
  EXPECT_EQ(stored.getColumn(0).getInt64(), row);
  EXPECT_EQ(stored.getColumn(1).getString(), "dt_click");
  EXPECT_EQ(stored.getColumn(2).getInt(), -7);
  EXPECT_EQ(stored.getColumn(3).getInt64(), 4'000'000'000);
  EXPECT_EQ(stored.getColumn(4).getInt64(), 1'700'000'000'123);
  EXPECT_TRUE(stored.getColumn(5).isBlob());
  EXPECT_EQ(stored.getColumn(5).getString(), "{\"a\":\"\xE4\xB8\xAD\",\"b\":\"2\"}");
  // A new row has no failure stamp yet.
  EXPECT_EQ(stored.getColumn(6).getInt64(), 0);
  EXPECT_EQ(stored.getColumn(7).getInt(), 1);

  // A second open of the existing file keeps its rows rather than recreating the table.
  auto again = Open();  // the rows of an existing file stay
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 1);
}

TEST_F(RequestStorageTest, RecordRequest_InvalidUtf8BecomesReplacementCharacters) {
  auto storage = Open();
  // 0xFF and a lone 0xE9 are not valid UTF-8; each becomes U+FFFD (EF BF BD) in names and values
  // alike.
  TelvorRequest request("ev", {{"name\xFF", "caf\xE9"}});
  int64_t row = 0;
  ASSERT_TRUE(storage->RecordRequest(request, false, row));
  TelvorRequestList list;
  storage->LoadPendingRequests(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front()->params_,
            (TelvorRequest::Params{{"name\xEF\xBF\xBD", "caf\xEF\xBF\xBD"}}));
}

// UpdateRequest stamps now_ as the failure time and writes the count but keeps running = 1; only
// UpdateFailedRequest sets running back to 0 so later loads can pick the row again.
TEST_F(RequestStorageTest, UpdatesStampTheFailureTimeAndOnlyTheFailedOneParksTheRow) {
  auto storage = Open();
  TelvorRequest request("ev", {{"k", "v"}});
  ASSERT_TRUE(storage->RecordRequest(request, true, request.row_id_));
  request.report_count_ = 2;
  request.params_["report_count"] = "2";
  now_ = kNow + 5;
  ASSERT_TRUE(storage->UpdateRequest(request));
  EXPECT_EQ(Query("SELECT running FROM telvor_events"), 1);
  EXPECT_EQ(Query("SELECT report_count FROM telvor_events"), 2);
  EXPECT_EQ(Query("SELECT last_upload_failed_time FROM telvor_events"), kNow + 5);
  request.report_count_ = 3;
  now_ = kNow + 9;
  ASSERT_TRUE(storage->UpdateFailedRequest(request));
  EXPECT_EQ(Query("SELECT running FROM telvor_events"), 0);
  EXPECT_EQ(Query("SELECT report_count FROM telvor_events"), 3);
  EXPECT_EQ(Query("SELECT last_upload_failed_time FROM telvor_events"), kNow + 9);
  // The stored content follows the params, including the report_count param added above.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE event_content = "
                  "CAST('{\"k\":\"v\",\"report_count\":\"2\"}' AS BLOB)"),
            1);
}

TEST_F(RequestStorageTest, DeleteRequest_IsTrueOnlyForAnExistingRow) {
  auto storage = Open();
  TelvorRequest request("ev", {});
  int64_t row = 0;
  ASSERT_TRUE(storage->RecordRequest(request, true, row));
  // Id 0 and an id past the last row match nothing and report false.
  EXPECT_FALSE(storage->DeleteRequest(0));
  EXPECT_FALSE(storage->DeleteRequest(row + 1));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 1);
  EXPECT_TRUE(storage->DeleteRequest(row));
  // A second delete of the same row finds nothing.
  EXPECT_FALSE(storage->DeleteRequest(row));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 0);
}

// The waits after the last failure: (attempts - 2)^2 seconds once a row was tried 10 times.
// A failure stamped in the future (by a clock that ran ahead, ten years in the last cases) makes
// the row due: no wait from that stamp could end before the stamp's time comes.
TEST_F(RequestStorageTest, LoadPendingRequests_FollowsTheTableOfWaits) {
  // One row's report_count and how long ago (negative: in the future) its last failure was
  // stamped.
  struct Case {
    int64_t report_count;
    int64_t seconds_since_failure;
    bool due;
  };
  // Worked waits: 10 attempts need (10-2)^2 = 64 s, so 64 is not due and 65 is; 11 needs 81, 12
  // needs 100, 20 needs 324, 100 needs 9604. Counts below ten are due even at 0 s.
  const Case cases[] = {
      {0, 0, true},    {3, 0, true},     {9, 0, true},    {9, -100, true},    {10, 0, false},
      {10, 64, false}, {10, 65, true},   {11, 81, false}, {11, 82, true},     {12, 100, false},
      {12, 101, true}, {20, 324, false}, {20, 325, true}, {100, 9604, false}, {100, 9605, true},
      {10, -1, true},  {11, -64, true},  {10, -kTenYears, true},  {100, -kTenYears, true},
  };
  auto storage = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "report_count " << c.report_count << ", " << c.seconds_since_failure << " s");
    // The stamp is kNow minus the offset, so a negative offset puts it ahead of the clock.
    const int64_t row = PutRow("{}", c.report_count, kNow - c.seconds_since_failure);
    EXPECT_EQ(LoadIds(*storage), c.due ? std::vector<int64_t>{row} : std::vector<int64_t>{});
    // Deleting the (possibly now running) row leaves the table empty for the next case.
    ASSERT_TRUE(storage->DeleteRequest(row));
  }
}

TEST_F(RequestStorageTest, LoadPendingRequests_TakesTenByPriorityThenIdAndMarksThemRunning) {
  auto storage = Open();
  std::vector<int64_t> low, high;
  for (int i = 0; i < 8; ++i) low.push_back(PutRow("{\"k\":\"v\"}"));
  // Priority 9 would come first, but running = 1 keeps it out of every load.
  const int64_t running = PutRow("{}", 0, 0, 1, 9);  // held by someone: never loaded
  for (int i = 0; i < 4; ++i) high.push_back(PutRow("{}", 0, 0, 0, 5));
  // Expected first batch: the four priority-5 rows by id, then the first six priority-0 rows, ten
  // in all; higher priority values go first.
  std::vector<int64_t> first = high;
  first.insert(first.end(), low.begin(), low.begin() + 6);
  EXPECT_EQ(LoadIds(*storage), first);
  // Ten rows just marked plus the one that was already running.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE running = 1"), 11);
  EXPECT_EQ(LoadIds(*storage), (std::vector<int64_t>{low[6], low[7]}));
  // With every row running, a further load returns nothing.
  EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>{});
  EXPECT_NE(running, 0);
}

TEST_F(RequestStorageTest, LoadPendingRequests_GivesBackEveryField) {
  auto storage = Open();
  // Content carries a report_count param that matches the column, to show both come back.
  const int64_t row = PutRow("{\"a\":\"1\",\"report_count\":\"3\"}", 3, kNow - 1, 0, 2, "dt_x");
  TelvorRequestList list;
  storage->LoadPendingRequests(list);
  ASSERT_EQ(list.size(), 1u);
  const TelvorRequest& request = *list.front();
  EXPECT_EQ(request.row_id_, row);
  EXPECT_EQ(request.event_code_, "dt_x");
  EXPECT_EQ(request.priority_, 2);
  EXPECT_EQ(request.report_count_, 3u);
  // PutRow always writes event_time 1234.
  EXPECT_EQ(request.event_time_, 1234);
  EXPECT_EQ(request.params_, (TelvorRequest::Params{{"a", "1"}, {"report_count", "3"}}));
}

// A row that cannot be read back is deleted and logged; the rows behind it load at once.
TEST_F(RequestStorageTest, LoadPendingRequests_DropsUnreadableRowsAndLoadsTheRowsBehind) {
  // Payload alone equals kMaxContentBytes, so the whole text is over the limit by its JSON
  // wrapper.
  const std::string big_content =
      "{\"k\":\"" + std::string(RequestStorage::kMaxContentBytes, 'x') + "\"}";
  std::string many_members = "{";
  // The loop runs kMaxParams + 1 times, one member over the limit.
  for (size_t i = 0; i <= RequestStorage::kMaxParams; ++i)
    many_members += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"v\"";
  many_members += "}";
  const std::string long_code(RequestStorage::kMaxEventCodeBytes + 1, 'c');
  // One hundred nested arrays, to hit the depth bound rather than the size bound.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Bad {
    const char* what;
    const char* content;
    int64_t report_count = 0;
    int64_t priority = 0;
    const char* event_code = "ev";
  };
  // Each bad row is put before a good one; a load must delete the bad row, log it once by id and
  // still return the good row.
  const Bad bads[] = {
      {"not JSON", "{\"a\":"},
      {"an array", "[\"a\"]"},
      {"a number value", "{\"a\":1}"},
      {"a nested value", "{\"a\":{\"b\":\"c\"}}"},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}"},
      {"no content", nullptr},
      {"too big", big_content.c_str()},
      {"too many members", many_members.c_str()},
      {"too deep", deep.c_str()},
      {"negative report count", "{}", -1},
      {"priority beyond 32 bits", "{}", 0, int64_t{1} << 31},
      {"no event code", "{}", 0, 0, nullptr},
      {"event code too long", "{}", 0, 0, long_code.c_str()},
  };
  auto storage = Open();
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.what);
    log_.clear();
    const int64_t bad_row =
        PutRow(bad.content, bad.report_count, 0, 0, bad.priority, bad.event_code);
    const int64_t good = PutRow("{\"k\":\"v\"}");
    EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>{good});
    EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events WHERE id = " + std::to_string(bad_row)), 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("dropped unreadable row " + std::to_string(bad_row)), std::string::npos)
        << log_[0];
    // Removes the good row so the next case starts from an empty table.
    ASSERT_TRUE(storage->DeleteRequest(good));
  }
}

TEST_F(RequestStorageTest, LoadPendingRequests_DropsRowsWhoseNumbersAreNotIntegers) {
  auto storage = Open();
  {
    SQLite::Database db(File().string(), SQLite::OPEN_READWRITE, 3000);
    // Rows 1 to 3 hold a text priority, a NULL event_time and a real priority; row 4 is well
    // formed though its content is TEXT, not BLOB, and still loads.
    db.exec(
        "INSERT INTO telvor_events (event_code, priority, report_count, event_time, "
        "event_content, last_upload_failed_time, running) VALUES "
        "('ev', 'high', 0, 1, CAST('{}' AS BLOB), 0, 0), ('ev', 0, 0, NULL, '{}', 0, 0), "
        "('ev', 0.5, 0, 1, '{}', 0, 0), ('ev', 0, 0, 1, '{\"k\":\"v\"}', 0, 0)");
  }
  // A fresh table numbers these four inserts 1 to 4.
  EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>{4});
  EXPECT_EQ(log_.size(), 3u);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM telvor_events"), 1);
}

TEST_F(RequestStorageTest, LoadPendingRequests_AWholeBatchOfUnreadableRowsDoesNotHideTheNext) {
  auto storage = Open();
  // 25 bad rows are more than two batches of ten ahead of the good ones.
  for (int i = 0; i < 25; ++i) PutRow("not json");
  std::vector<int64_t> good;
  for (int i = 0; i < 12; ++i) good.push_back(PutRow("{}"));
  // One load drops all 25 and still fills its batch of ten from the rows behind them.
  EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>(good.begin(), good.begin() + 10));
  EXPECT_EQ(log_.size(), 25u);
  EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>(good.begin() + 10, good.end()));
}

// A load that cannot take the write lock within the busy time-out hands out nothing, so no
// request runs whose row is not marked; the rows load once the lock is free.
TEST_F(RequestStorageTest, LoadPendingRequests_HandsOutNothingWithoutTheWriteLock) {
  auto storage = Open();
  const int64_t row = PutRow("{}");
  {
    SQLite::Database other(File().string(), SQLite::OPEN_READWRITE);
    // Holds the write lock, so the storage's load waits out its busy time-out and fails.
    other.exec("BEGIN IMMEDIATE");
    EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>{});
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("LoadPendingRequests db error:database is locked"), std::string::npos)
        << log_[0];
    other.exec("ROLLBACK");
  }
  // The failed load marked nothing, so the row is still waiting and the next load takes it.
  EXPECT_EQ(Query("SELECT running FROM telvor_events"), 0);
  EXPECT_EQ(LoadIds(*storage), std::vector<int64_t>{row});
}

TEST_F(RequestStorageTest, WithoutADatabaseEveryOperationFailsQuietly) {
  // A file in the folder's place: nothing can be opened there.
  fs::create_directories(root_.path());
  { std::ofstream(Folder()) << "x"; }
  RequestStorage storage;
  EXPECT_FALSE(storage.Init(Folder(), kKey));
  TelvorRequest request("ev", {});
  int64_t row = 42;
  EXPECT_FALSE(storage.RecordRequest(request, true, row));
  // A failed record leaves the caller's row id as it was.
  EXPECT_EQ(row, 42);
  EXPECT_FALSE(storage.DeleteRequest(1));
  EXPECT_FALSE(storage.UpdateRequest(request));
  EXPECT_FALSE(storage.UpdateFailedRequest(request));
  TelvorRequestList list;
  storage.LoadPendingRequests(list);
  EXPECT_TRUE(list.empty());
}

TEST_F(RequestStorageTest, Init_WithTheMutexPresentLeavesRunningRows) {
  {
    // The storage is destroyed at the block's end; the mutex stays with this process, as the next
    // open shows.
    auto first = Open();  // creates the table; this process now holds the mutex
  }
  // A running row that, with the mutex present, counts as in flight.
  PutRow("{}", 0, 0, 1);
  auto second = Open();  // the mutex exists (this process): the row is someone's in flight
  EXPECT_FALSE(repaired_);
  EXPECT_EQ(Query("SELECT running FROM telvor_events"), 1);
}

TEST(RequestJsonTest, ParamsRoundTripAndNonStringsFail) {
  // An empty name and value are allowed; the quote and newline test escaping.
  const TelvorRequest::Params params{{"z", "1"}, {"a", "\"q\"\n"}, {"", ""}};
  const std::string text = ParamsToJson(params);
  // Names come out sorted, and quotes and the newline are escaped.
  EXPECT_EQ(text, "{\"\":\"\",\"a\":\"\\\"q\\\"\\n\",\"z\":\"1\"}");
  TelvorRequest::Params back;
  ASSERT_TRUE(JsonToParams(nlohmann::json::parse(text), back));
  EXPECT_EQ(back, params);
  // Each input is valid JSON but not an object of strings: array, string, null, bool, array value.
  for (const char* bad : {"[]", "\"s\"", "{\"a\":null}", "{\"a\":true}", "{\"a\":[]}"}) {
    TelvorRequest::Params out;
    EXPECT_FALSE(JsonToParams(nlohmann::json::parse(bad), out)) << bad;
  }
}

// The stored text is the JSON library's compact dump whatever the bytes: every byte value at
// every place of a word and of the tail, in a name and in a value.
TEST(RequestJsonTest, StoredTextIsTheLibrarysDumpForEveryByte) {
  const auto library = [](const TelvorRequest::Params& params) {
    // Compact dump with invalid UTF-8 replaced, the behaviour ParamsToJson must match byte for
    // byte.
    return nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (int byte = 0; byte < 256; ++byte) {
    // In the 19-byte text these places are the ends of bytes 0 to 7, 8 to 15 and the tail 16 to
    // 18.
    for (size_t at : {0, 3, 7, 8, 15, 16, 18}) {
      std::string text = "abcdefghijklmnopqrs";
      text[at] = static_cast<char>(byte);
      SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
      const TelvorRequest::Params in_value{{"k", text}, {"plain", "v"}};
      const TelvorRequest::Params in_name{{text, "v"}, {"plain", "v"}};
      ASSERT_EQ(ParamsToJson(in_value), library(in_value));
      ASSERT_EQ(ParamsToJson(in_name), library(in_name));
    }
  }
  EXPECT_EQ(ParamsToJson({}), "{}");
}

TEST(RequestBackoffTest, ConditionIsTheAttemptsLessTwoSquaredInSeconds) {
  // The time is written into the SQL as a literal; report_count - 3 + 1 is attempts less two, so
  // 10 attempts give POWER(8, 2) = 64.
  EXPECT_EQ(RequestStorage::BuildBackoffCondition(1'800'000'000),
            "(last_upload_failed_time > 1800000000 OR "
            "(1800000000 - last_upload_failed_time) > POWER((report_count - 3 + 1), 2))");
}

// A link planted at the queue's name, to another database: the queue is refused (the transport
// then runs without it), the refusal is logged with the path, and the other database keeps its
// bytes: no table, no rows, no WAL.
TEST_F(RequestStorageTest, Init_RefusesALinkAtTheQueueAndLogsIt) {
  const fs::path other = root_.path() / "other.db";
  // A real database with a table of its own, whose bytes must not change.
  SQLite::Database(other.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
      .exec("CREATE TABLE theirs(a)");
  auto bytes = [](const fs::path& path) {
    std::string read(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(read.data(), static_cast<std::streamsize>(read.size()));
    return read;
  };
  const std::string before = bytes(other);
  fs::create_directories(Folder());
  // The link stands where the queue file would be made.
  fs::create_symlink(other, File());

  // Sink taking its source location as an unused parameter pack.
  RequestStorage storage([this](std::string_view function, std::string_view text, auto&&...) {
    log_.push_back(std::string(function) + ": " + std::string(text));
  });
  EXPECT_FALSE(storage.Init(Folder(), kKey));
  // The refusal names the path twice and is the only record.
  EXPECT_EQ(log_, std::vector<std::string>{"RequestStorage::Init: db init error:" +
                                           File().string() + " refused (link), path: " +
                                           File().string()});
  EXPECT_EQ(bytes(other), before);
  // No WAL file appears beside the target, so the link was never opened as a database.
  EXPECT_FALSE(fs::exists(other.string() + "-wal"));
  // The link itself is left in place.
  EXPECT_TRUE(fs::is_symlink(File()));
}

}  // namespace

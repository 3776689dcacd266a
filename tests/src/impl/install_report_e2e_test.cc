// The installer's usage events on their whole road, process against process: the silent
// installer reports to mirolan-backend's reporting receiver (a back end of its own, restarted on
// the same port with the same key when a test changes how it answers). What the receiver
// decoded is checked: every event's parameters, parking while the service is down or refuses,
// delivery by the next run, nothing lost to a SIGKILL, and an exit that a hanging service never
// holds up beyond its bounds.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "tests/src/impl/install_e2e_fixture.h"
#include "tests/support/ui_display/ui_display.h"

namespace impl_e2e {
namespace {

// Keys of every event: the client's fields, the common parameters and the volatile ones.
const std::vector<std::string> kEveryEvent = {
    // The client's fields.
    "event_time", "event_code", "seq", "log_version", "log_id", "report_count", "A3",
    // Common parameters.
    "architecture", "biz_id", "cpu_core_number", "logic_cpu_core_number", "dpi", "guid",
    "locale", "system_type", "system_version", "physical_memory", "resolution", "session_id",
    "install_source", "exp_id", "cpu_vendor", "cpu_model",
    // Volatile parameters.
    "main_version", "kvex_version", "applet_version", "mirolan_version", "image_version",
    "client_type", "hyperv_enable", "vt_enable", "media_channel", "imei", "login_openid",
    "login_type", "region", "graphics_type", "graphics_vendor", "opengl_version",
    "graphics_driver_version", "graphics_driver_publish_date", "graphics_card_count",
    "second_graphics_type", "second_graphics_vendor", "second_graphics_driver_version",
    "second_graphics_driver_publish_date", "vdi_disc_type", "cpu_special_instruction",
    "security_software_type", "l36"};

// The installer parameters, on every event but "env_status".
const std::vector<std::string> kInstallerKeys = {"appid",           "apptype",
                                                 "channel_id",      "build_id",
                                                 "installer_version", "from_source",
                                                 "new_install"};

// Event -> its own required parameters (besides kEveryEvent).
struct EventKeys {
  const char* code;
  bool installer_keys;
  std::vector<std::string> own;
};
const EventKeys kEventKeys[] = {
    {"env_status", false,
     {"source", "hyperv_state", "vt_state", "vt_support", "ept_state", "base_board_vendor"}},
    {"common_action", true, {"state"}},
    {"dt_error", true,
     {"page_id", "card_id", "current_component", "error_code", "detail_code_0", "detail_code_1",
      "detail_code_2", "detail_code_3", "error_message", "error_message_1", "error_message_2",
      "duration_time"}},
};

std::string Param(const json& event, const char* key) {
  return event.at("params").value(key, std::string());
}

class InstallReportE2eTest : public InstallE2eTest {
 protected:
  void SetUp() override {
    InstallE2eTest::SetUp();
    ASSERT_TRUE(StartReceiver("ok"));
  }
  void TearDown() override {
    receiver_.Stop();
    InstallE2eTest::TearDown();
  }

  // (Re)starts the receiver answering every frame in `mode`, on the port and with the key pair
  // of its first start.
  bool StartReceiver(const char* mode) {
    receiver_.Stop();
    std::vector<std::string> args = {"--report-key", (dir_ / "report-key.pem").string()};
    if (receiver_.report_port() != 0) {
      args.insert(args.end(), {"--report-port", std::to_string(receiver_.report_port())});
    }
    return receiver_.Start(dir_ / "receiver", {{"report", {{"mode", mode}}}}, args);
  }

  ExitStatus Run(const std::vector<std::string>& extra = {}) {
    return RunInstaller(extra, receiver_.ReportEnv());
  }
  bool Start(ChildProgram& child) { return StartInstaller(child, {}, receiver_.ReportEnv()); }

  // The back end with the component list held back `delay_ms` the first time: a run that
  // lasts past the transport's first load of stored rows.
  void StartSlowBackend(int delay_ms) {
    StartBackend(json::array({{{"delay_ms", delay_ms}, {"body", Reply()}}, {{"body", Reply()}}}));
  }

  // A complete run against the receiver answering ok (its earlier events forgotten), lasting
  // past the transport's first load of stored rows (5 s after its start).
  void RunThatDeliversWhatIsStored() {
    ASSERT_TRUE(StartReceiver("ok"));
    receiver_.ForgetReceivedEvents();
    StartSlowBackend(6500);
    const ExitStatus status = Run();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
  }

  // The events of one run (its "session_id"), in the order they were reported.
  std::vector<json> EventsOf(const std::string& session, const std::string& code = "") const {
    std::vector<json> events;
    for (const json& event : receiver_.ReceivedEvents(code)) {
      if (Param(event, "session_id") == session) events.push_back(event);
    }
    return events;
  }
  // The runs seen so far, in the order of their first event.
  std::vector<std::string> Sessions() const {
    std::vector<std::string> sessions;
    for (const json& event : receiver_.ReceivedEvents()) {
      const std::string session = Param(event, "session_id");
      if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) {
        sessions.push_back(session);
      }
    }
    return sessions;
  }

  // The "log_id" of every event in the installer's request queue.
  static std::set<std::string> QueuedLogIds() {
    const fs::path file = platform::PathFromWide(ProductEnv::Instance().DbDir()) /
                          "tq_MIROLANINSTALL01_0e.db";
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(
        db, "SELECT json_extract(CAST(event_content AS TEXT), '$.log_id') FROM telvor_events");
    std::set<std::string> log_ids;
    while (query.executeStep()) log_ids.insert(query.getColumn(0).getString());
    return log_ids;
  }

  test_support::BackendProcess receiver_{MIROLAN_BACKEND_BIN};
};

void ExpectRequiredKeys(const json& event) {
  const std::string code = event.at("event_code");
  SCOPED_TRACE(code);
  const auto row = std::find_if(std::begin(kEventKeys), std::end(kEventKeys),
                                [&](const EventKeys& keys) { return code == keys.code; });
  ASSERT_NE(row, std::end(kEventKeys)) << "an event outside the table";
  const json& params = event.at("params");
  std::vector<std::string> keys = kEveryEvent;
  if (row->installer_keys) keys.insert(keys.end(), kInstallerKeys.begin(), kInstallerKeys.end());
  keys.insert(keys.end(), row->own.begin(), row->own.end());
  for (const std::string& key : keys) EXPECT_TRUE(params.contains(key)) << key;
  if (!row->installer_keys) { EXPECT_FALSE(params.contains("appid")); }
  EXPECT_EQ(params.at("event_code"), code);
  EXPECT_EQ(params.at("A3"), params.at("guid"));
  EXPECT_EQ(params.at("A3").get<std::string>().size(), 32u);
  EXPECT_EQ(params.at("biz_id"), "Mirolan");
  EXPECT_EQ(params.at("system_type"), "windows");
  EXPECT_EQ(params.at("region"), "CN");
  EXPECT_EQ(params.at("client_type"), "4");
  EXPECT_EQ(params.at("report_count"), "0") << "delivered at the first attempt";
  EXPECT_EQ(params.at("log_id").get<std::string>().size(), 36u);
}

// A silent install and a failed one: each event arrives once, with every parameter the catalogue
// names for it, in a frame of the installer's app key.
TEST_F(InstallReportE2eTest, EveryEventArrivesWithItsParameters) {
  struct Case {
    const char* name;
    json info_reply;  // null: the default reply
    int exit_code;
    std::vector<std::string> codes;  // in the order reported
  };
  const Case cases[] = {
      {"installed", nullptr, 0, {"common_action", "env_status", "common_action"}},
      {"failed", {{"status", 500}, {"body", "down"}}, 1,
       {"common_action", "env_status", "dt_error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_.ForgetReceivedEvents();
    StartBackend(c.info_reply);
    const ExitStatus status = Run();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, c.exit_code);
    backend_.Stop();

    const std::vector<json> events = receiver_.ReceivedEvents();
    std::multiset<std::string> codes, expected(c.codes.begin(), c.codes.end());
    std::set<std::string> log_ids, seqs;
    for (const json& event : events) {
      ExpectRequiredKeys(event);
      codes.insert(event.at("event_code").get<std::string>());
      log_ids.insert(Param(event, "log_id"));
      seqs.insert(Param(event, "seq"));
      EXPECT_EQ(event.at("app_key"), "MIROLANINSTALL01");
      EXPECT_EQ(Param(event, "session_id"), Param(events[0], "session_id")) << "one run";
    }
    // The start-up's event comes from another thread, so only the silent run's are ordered.
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(log_ids.size(), events.size()) << "each event once";
    EXPECT_EQ(seqs.size(), events.size());
    const std::vector<json> actions = receiver_.ReceivedEvents("common_action");
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(Param(actions[0], "state"), "start");
    if (c.exit_code == 0) {
      ASSERT_EQ(actions.size(), 2u);
      EXPECT_EQ(Param(actions[1], "state"), "complete");
      EXPECT_EQ(Param(actions[1], "main_version"), "5.1.0.7") << "read at each event";
    } else {
      const std::vector<json> errors = receiver_.ReceivedEvents("dt_error");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(Param(errors[0], "error_code"), "1");
      EXPECT_EQ(Param(errors[0], "card_id"), "installing_card");
      EXPECT_EQ(Param(errors[0], "page_id"), "popup_install");
    }
    EXPECT_EQ(Param(receiver_.ReceivedEvents("env_status").at(0), "source"),
              "MirolanInstaller.exe");
  }
}

// The service down, or refusing with -1: a run's events are tried three times in a row and
// parked in the queue; a later run (lasting past its first load) delivers each of them once
// more, with "report_count" 3, besides its own events. A first run that lasts past the queue's
// next load (a busy machine) tries its parked rows once more each time: the count then says so,
// short of an attempt its shut-down cut off.
TEST_F(InstallReportE2eTest, ParkedWhileTheServiceIsDownOrRefusesThenDeliveredByTheNextRun) {
  struct Case {
    const char* name;
    const char* mode;  // null: the receiver is down
  };
  for (const Case& c : {Case{"down", nullptr}, Case{"refuses", "fail"}}) {
    SCOPED_TRACE(c.name);
    receiver_.Stop();
    if (c.mode != nullptr) { ASSERT_TRUE(StartReceiver(c.mode)); }
    receiver_.ForgetReceivedEvents();
    StartBackend();
    const ExitStatus first = Run();
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.code, 0);

    std::map<std::string, std::vector<std::string>> attempts;  // log_id -> report counts
    std::string first_session;
    for (const json& event : receiver_.ReceivedEvents()) {
      attempts[Param(event, "log_id")].push_back(Param(event, "report_count"));
      first_session = Param(event, "session_id");
    }
    if (c.mode != nullptr) {
      EXPECT_EQ(attempts.size(), 3u) << "every event of the run was tried";
      for (auto& [log_id, counts] : attempts) {
        std::vector<std::string> expected;  // "0", "1", "2", and one more per later load
        for (size_t i = 0; i < std::max<size_t>(counts.size(), 3); ++i) {
          expected.push_back(std::to_string(i));
        }
        std::sort(counts.begin(), counts.end(), [](const std::string& a, const std::string& b) {
          return std::stoi(a) < std::stoi(b);
        });
        EXPECT_EQ(counts, expected) << log_id;
      }
    } else {
      EXPECT_TRUE(attempts.empty());
    }

    ASSERT_NO_FATAL_FAILURE(RunThatDeliversWhatIsStored());

    const std::vector<std::string> sessions = Sessions();
    ASSERT_EQ(sessions.size(), 2u) << "the parked run's events and the new run's";
    // Ordered by event time: the parked run's come first.
    const std::string parked = sessions[0], fresh = sessions[1];
    if (!first_session.empty()) { EXPECT_EQ(parked, first_session); }
    const std::vector<json> late = EventsOf(parked);
    EXPECT_EQ(late.size(), 3u);
    for (const json& event : late) {
      // Every attempt of the first run came before: three in a row, and one per later load.
      const std::string count = Param(event, "report_count");
      if (c.mode != nullptr) {
        ASSERT_EQ(attempts.count(Param(event, "log_id")), 1u);
        // The run's last attempt may still be unanswered when its shut-down ends the transport
        // (a slow machine, a sanitizer): the receiver saw it, the queue never counted it.
        const size_t seen = attempts[Param(event, "log_id")].size();
        EXPECT_TRUE(count == std::to_string(seen) || count == std::to_string(seen - 1))
            << seen << " attempts seen: " << event.dump();
      } else {
        EXPECT_GE(std::stoi(count), 3) << event.dump();
      }
    }
    for (const json& event : EventsOf(fresh)) EXPECT_EQ(Param(event, "report_count"), "0");
    EXPECT_EQ(EventsOf(fresh, "common_action").size(), 2u);
    backend_.Stop();
  }
}

// SIGKILL once the run's events are stored (the receiver holds their frames unanswered): the
// next run delivers every one of them; an event arrives twice only when its frame was in flight
// at the kill, which its log id shows.
TEST_F(InstallReportE2eTest, KilledRunLosesNoStoredEvent) {
  ASSERT_TRUE(StartReceiver("hang"));
  StartSlowBackend(60000);
  ChildProgram killed;
  ASSERT_TRUE(Start(killed));
  // The silent run's start and the start-up's event reached the receiver: stored and in flight.
  ASSERT_TRUE(boot_test::WaitUntil(
      [&] {
        return !receiver_.ReceivedEvents("common_action").empty() &&
               !receiver_.ReceivedEvents("env_status").empty();
      },
      std::chrono::seconds(30)));
  killed.Kill(SIGKILL);
  EXPECT_FALSE(killed.Wait().exited);
  std::set<std::string> in_flight;
  const std::string session = Sessions().at(0);
  for (const json& event : EventsOf(session)) in_flight.insert(Param(event, "log_id"));
  const std::set<std::string> stored = QueuedLogIds();
  EXPECT_GE(stored.size(), 2u);
  for (const std::string& log_id : in_flight) EXPECT_TRUE(stored.count(log_id)) << log_id;

  ASSERT_NO_FATAL_FAILURE(RunThatDeliversWhatIsStored());
  std::map<std::string, int> delivered;
  for (const json& event : EventsOf(session)) ++delivered[Param(event, "log_id")];
  for (const std::string& log_id : stored) {
    EXPECT_EQ(delivered[log_id], 1) << log_id << " delivered once by the next run";
  }
  for (const auto& [log_id, count] : delivered) {
    EXPECT_TRUE(stored.count(log_id)) << log_id << " is one of the killed run's events";
    EXPECT_TRUE(in_flight.count(log_id)) << log_id << " seen before only when in flight";
  }
}

// What a run learns about its host: the screen from the display when there is one, the device
// id from "lurex.dll" beside the installer (a copy, so the library is not beside the others),
// stored in the registry by the start-up thread and carried by the events after it.
TEST_F(InstallReportE2eTest, ScreenFromTheDisplayAndDeviceIdFromTheLibraryBesideTheInstaller) {
  const std::string display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  struct Case {
    const char* name;
    const char* library;  // placed beside the copy; null: none
    const char* display;  // "" removes DISPLAY
    const char* resolution;
    const char* dpi;
    const char* l36;  // of the silent run's last event
  };
  const Case cases[] = {
      {"library and display", LUREX_LIBRARY, display.c_str(), "1280x1024", "1.00",
       "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
      {"library without a1", LUREX_NO_INIT_LIBRARY, "", "0x0", "0.00", ""},
      {"no library", nullptr, "", "0x0", "0.00", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "copy" / c.name;
    fs::create_directories(folder);
    installer_program_ = folder / "MirolanInstaller.exe";
    fs::copy_file(MIROLAN_INSTALLER, installer_program_);
    if (c.library != nullptr) fs::copy_file(c.library, folder / "lurex.dll");
    platform::RegDeleteTreeW(platform::HKEY_LOCAL_MACHINE, kProductKey);
    platform::RegDeleteTreeW(platform::HKEY_CURRENT_USER, kProductKey);
    receiver_.ForgetReceivedEvents();
    // The run lasts past the start-up thread's fetch (500 ms in).
    StartSlowBackend(1500);
    std::map<std::string, std::string> env = receiver_.ReportEnv();
    env["DISPLAY"] = c.display;
    const ExitStatus status = RunInstaller({}, env);
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    backend_.Stop();

    const std::vector<json> events = receiver_.ReceivedEvents();
    ASSERT_FALSE(events.empty());
    for (const json& event : events) {
      EXPECT_EQ(Param(event, "resolution"), c.resolution);
      EXPECT_EQ(Param(event, "dpi"), c.dpi);
    }
    EXPECT_EQ(Param(events.back(), "l36"), c.l36);
    EXPECT_EQ(platform::WideToUtf8(Text(kProductKey, L"L36")), *c.l36 ? c.l36 : "<none>")
        << "stored for later runs";
  }
}

// The debug switch: events go out under the debug app key, and the SDK log beside the installer
// (a copy) records every attempt and its outcome.
TEST_F(InstallReportE2eTest, DebugSwitchReportsUnderTheDebugKeyAndLogsEachAttempt) {
  const fs::path folder = dir_ / "debug";
  fs::create_directories(folder);
  installer_program_ = folder / "MirolanInstaller.exe";
  fs::copy_file(MIROLAN_INSTALLER, installer_program_);
  ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey,
                                   L"DEV_enable_telvor_debug", 1));
  StartBackend();
  const ExitStatus status = Run();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);

  const std::vector<json> events = receiver_.ReceivedEvents();
  EXPECT_EQ(events.size(), 3u);
  const std::string log = ReadText(folder / "telvor_report.log");
  for (const json& event : events) {
    EXPECT_EQ(event.at("app_key"), "MIROLANDEBUG0001");
    for (const char* tag : {"Run_Request", "Request_Succeed"}) {
      const std::string line = std::string(tag) + ", event_code=" +
                               event.at("event_code").get<std::string>() +
                               ", log_id=" + Param(event, "log_id");
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  }
  EXPECT_NE(log.find(" End..."), std::string::npos) << "the log was ended at exit";
}

// A service that takes frames and never answers: the installer still leaves soon after its last
// event, within the transport's stop time-out plus the short exchange time-out (1.5 s), and
// the shut-down's other bounded waits. A generous bound; a wait without bound would not end.
TEST_F(InstallReportE2eTest, HangingServiceDelaysTheExitOnlyWithinItsBounds) {
  ASSERT_TRUE(StartReceiver("hang"));
  StartBackend();
  ChildProgram installer;
  ASSERT_TRUE(Start(installer));
  ASSERT_TRUE(boot_test::WaitUntil(
      [&] {
        for (const json& event : receiver_.ReceivedEvents("common_action")) {
          if (Param(event, "state") == "complete") return true;
        }
        return false;
      },
      std::chrono::seconds(60)));
  const auto last_event = std::chrono::steady_clock::now();
  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  const auto delay = std::chrono::steady_clock::now() - last_event;
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_LT(delay, std::chrono::seconds(6))
      << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << " ms";
}

}  // namespace
}  // namespace impl_e2e

// The transport's address settings: defaults, and the environment's values when well formed.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "telvor_sdk/report/transport_settings.h"

namespace {

TEST(TransportSettingsTest, HostAndPortComeFromTheEnvironmentWhenWellFormed) {
  struct Case {
    const char* host;  // null: unset
    const char* port;
    std::string want_host;
    uint16_t want_port;
  };
  // The expected values mark the accepted port range: "0", "65536", "-1" and "80x" fall back to
  // 8081 while "65535" is kept, and an empty host or port counts as unset.
  const Case cases[] = {
      {nullptr, nullptr, "report.zorvane.com", 8081},
      {"127.0.0.1", "9000", "127.0.0.1", 9000},
      {"", "", "report.zorvane.com", 8081},
      {"localhost", "0", "localhost", 8081},
      {"localhost", "65536", "localhost", 8081},
      {"localhost", "65535", "localhost", 65535},
      {"localhost", "80x", "localhost", 8081},
      {"localhost", "-1", "localhost", 8081},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port ? c.port : "(unset)");
    // setenv overwrites with flag 1, so each case replaces the previous case's value instead of
    // inheriting it.
    c.host ? setenv("MIROLAN_REPORT_HOST", c.host, 1) : unsetenv("MIROLAN_REPORT_HOST");
    c.port ? setenv("MIROLAN_REPORT_PORT", c.port, 1) : unsetenv("MIROLAN_REPORT_PORT");
    const TransportSettings settings = TransportSettings::FromEnvironment();
    EXPECT_EQ(settings.host, c.want_host);
    EXPECT_EQ(settings.port, c.want_port);
    // These two settings are expected to stay the same whatever either variable holds.
    EXPECT_EQ(settings.stop_timeout.count(), 1000);
    EXPECT_EQ(settings.uploader_type, 1);
  }
  // Both variables are cleared so later tests in this process do not read the last case's values.
  unsetenv("MIROLAN_REPORT_HOST");
  unsetenv("MIROLAN_REPORT_PORT");
}

}  // namespace

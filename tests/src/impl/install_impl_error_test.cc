// The base failure path: log line, failed flag, product key deleted, code kept or replaced,
// "error" notice unless cancelled.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/registry.h"
#include "platform/registry/registry.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/src/impl/test_engine.h"

namespace impl_test {
namespace {

using ErrorPathTest = MachineTest;

// Index 0 of ProductEnv's registry keys: the key these tests seed and then expect InstallError to
// delete.
std::wstring ProductKey() { return ProductEnv::Instance().RegistryKey(0); }

TEST_F(ErrorPathTest, InstallError_DeletesTheProductKeyKeepsTheStepCodeAndNotifies) {
  ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, ProductKey(), L"InstallPath",
                                    L"/somewhere"));
  // A subkey below the product key, so the failed open further down shows the whole tree went and
  // not only its values.
  ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, ProductKey() + L"\\Env",
                                    L"x", L"y"));
  // Recorded code 5 with detail 123; the call below passes -1, and the checks show both numbers
  // are kept.
  run().RecordError(5, {123, 0, 0, 0});
  auto front_end = std::make_shared<RecordingFrontEnd>();
  TestEngine engine(config_, front_end);

  EXPECT_EQ(engine.InstallError(-1, "install comps fail"), 5);
  EXPECT_FALSE(engine.ok());
  EXPECT_EQ(run().error_record().detail_codes[0], 123);
  // ReadRegString yields the given default when the value cannot be read, so getting "gone" back
  // shows InstallPath no longer exists.
  EXPECT_EQ(utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, ProductKey(), L"InstallPath",
                                 L"gone"),
            L"gone");
  platform::HKEY key = nullptr;
  EXPECT_NE(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, ProductKey().c_str(), 0,
                                    platform::KEY_READ, &key),
            0);
  // Exactly one notice, "error", reaches the front end.
  EXPECT_EQ(front_end->states, std::vector<std::string>{"error"});
  EXPECT_EQ(LogLines("InstallError"), std::vector<std::string>{"install comps fail"});
}

// A code other than -1 wins over the recorded one: 4 replaces 9, both as the return value and in
// the record.
TEST_F(ErrorPathTest, InstallError_GivenCodeReplacesTheRecordedOne) {
  run().RecordError(9);
  TestEngine engine(config_);
  EXPECT_EQ(engine.InstallError(4, "set pre registery fail"), 4);
  EXPECT_EQ(run().error_code(), 4);
}

TEST_F(ErrorPathTest, InstallError_AfterCancelSendsNoNotice) {
  auto front_end = std::make_shared<RecordingFrontEnd>();
  TestEngine engine(config_, front_end);
  // Set after the engine is built and just before the failure, so the cancelled state is read when
  // InstallError runs.
  run().cancelled_ = true;
  EXPECT_EQ(engine.InstallError(3, "x"), 3);
  EXPECT_TRUE(front_end->states.empty());
}

TEST_F(ErrorPathTest, InstallError_FrontEndThatIsGoneGetsNothing) {
  auto front_end = std::make_shared<RecordingFrontEnd>();
  TestEngine engine(config_, front_end);
  // Drops the test's own reference before the failure; the only check is that the given code still
  // comes back.
  front_end.reset();
  EXPECT_EQ(engine.InstallError(2, "download fail"), 2);
}

}  // namespace
}  // namespace impl_test

// `mirolan-ipc packet`: the packet a receiver gets, and the exit codes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ipc/ipc.h"
#include "common/ipc/shm/channel.h"
#include "tests/common/ipc/shm/shm_test_support.h"
#include "tests/support/test_util/run_tool.h"

namespace {

using nlohmann::json;

// A machine root of the test's own, so the channels are its own.
class PacketCommandTest : public shm_test::ChannelTest {
 protected:
  // Prepends the tool binary and its "packet" subcommand to the given arguments and returns the
  // exit code that RunTool reports.
  static int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {MIROLAN_IPC_BIN, "packet"});
    return test_support::RunTool(args);
  }
};

TEST_F(PacketCommandTest, SendsOnePacketToTheClientsChannel) {
  // Each pass connects as the Installer receiver before the tool runs, so the packet has a
  // listener: first the global channel, then the local one, with the matching flag.
  for (const bool global : {true, false}) {
    SCOPED_TRACE(global ? "global" : "local");
    ipc::handle_t installer = nullptr;
    ASSERT_TRUE(ipc::connect(installer, "Installer", global, ipc::kReceiver));
    EXPECT_EQ(Run({"--to", "10008", "--msg", "50002", "--data", R"({"code":3})", "--from",
                   "10001", global ? "--global" : "--local"}),
              0);
    // Waits up to 5000 for one message; an empty buffer means nothing arrived and ends this pass.
    const ipc::buffer message = ipc::recv(installer, 5000);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.view().back(), '\0') << "the text ends with its zero byte";
    const auto packet = ipc::ParseReceived(message.view());
    EXPECT_EQ(packet->from, 10001);
    EXPECT_EQ(packet->to, 10008);
    EXPECT_EQ(packet->msg_id, 50002);
    EXPECT_EQ(packet->data, json({{"code", 3}}));
    // The receiver must see no target process, no self-handling flag, a set unique id and a
    // nonzero sender process id.
    EXPECT_EQ(packet->to_process_id, 0u);
    EXPECT_EQ(packet->handle_self_ipc, false);
    EXPECT_TRUE(packet->unique_id);
    EXPECT_NE(packet->from_process_id, 0u);
    ipc::destroy(installer);
  }
}

TEST_F(PacketCommandTest, ExitCodes) {
  // Only the first case expects 1, with nobody connected; every other case expects 2: missing or
  // malformed data, unknown client, non-numeric id, unknown option, missing value.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--to", "10008", "--msg", "50002", "--data", "{}"}, 1},  // nobody listens
      {{"--to", "10008", "--msg", "50002"}, 2},
      {{"--to", "10008", "--msg", "50002", "--data", "{not json"}, 2},
      {{"--to", "12345", "--msg", "1", "--data", "{}"}, 2},  // no such client
      {{"--to", "10008x", "--msg", "1", "--data", "{}"}, 2},
      {{"--to", "10008", "--msg", "1", "--data", "{}", "--bogus"}, 2},
      {{"--to"}, 2},
  };
  for (const auto& [args, code] : cases) {
    std::string line;
    // Joins the arguments so a failure names its command line.
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(Run(args), code) << line;
  }
}

}  // namespace

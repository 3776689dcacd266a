// The packet's JSON text both ways, the client table and the filters that decide whether a
// received packet is for this process.
#include "common/ipc/packet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/ipc/client_table.h"
#include "common/ipc/filters.h"
#include "common/ipc/ipc.h"

namespace {

using nlohmann::json;

// Dump writes keys in sorted order with no spaces and writes non-ASCII text as raw UTF-8. An
// optional field is written only when it holds a value, so the first expected text has no uac,
// pids, unique_id or response_channel.
TEST(IpcPacketTest, DumpWritesCompactSortedMembersAndOnlyTheOptionalsThatHoldValues) {
  ipc::IpcPacket packet;
  packet.from = 10008;
  packet.to = 10001;
  packet.msg_id = 10003;
  packet.data = {{"content", "mirolan://a"}, {"b", "卓"}};
  EXPECT_EQ(ipc::DumpPacket(packet),
            R"({"data":{"b":"卓","content":"mirolan://a"},"from":10008,"msg_id":10003,"to":10001})");

  // Whether an optional is written depends on whether it is set, not on its value: uac false and
  // to_process_id 0 still appear below.
  packet.uac = false;
  packet.handle_self_ipc = true;
  packet.unique_id = "{G}";
  packet.from_process_id = 42;
  packet.to_process_id = 0;
  packet.response_channel = "Answers";
  EXPECT_EQ(ipc::DumpPacket(packet),
            R"({"data":{"b":"卓","content":"mirolan://a"},"from":10008,"from_process_id":42,)"
            R"("handle_self_ipc":true,"msg_id":10003,"response_channel":"Answers","to":10001,)"
            R"("to_process_id":0,"uac":false,"unique_id":"{G}"})");
}

// The library's dump throws type_error when a string is not valid UTF-8, and DumpPacket lets that
// exception pass through to the caller.
TEST(IpcPacketTest, DumpOfTextThatIsNotUtf8Throws) {
  ipc::IpcPacket packet;
  packet.data = {{"name", std::string("\xff\xfe")}};
  EXPECT_THROW(ipc::DumpPacket(packet), json::type_error);
}

// Fields missing from a received packet get receive-side defaults: uac true, handle_self_ipc false
// and both pids 0. unique_id and response_channel stay empty.
TEST(IpcPacketTest, ParseReceivedSetsTheReceiveDefaultsAndStopsAtTheZeroByte) {
  // The text ends at the first zero byte; the bytes after it would fail the parse if they were
  // read. The value 10008.0 is accepted as the integer 10008 because it has no fraction.
  const std::string text = std::string(R"({"from":10001,"to":10008.0,"msg_id":50002,"data":{"code":3}})") +
                           '\0' + "garbage after the zero byte";
  const auto packet = ipc::ParseReceived(text);
  EXPECT_EQ(packet->from, 10001);
  EXPECT_EQ(packet->to, 10008);
  EXPECT_EQ(packet->msg_id, 50002);
  EXPECT_EQ(packet->data, json({{"code", 3}}));
  EXPECT_EQ(packet->uac, true);
  EXPECT_EQ(packet->handle_self_ipc, false);
  EXPECT_EQ(packet->from_process_id, 0u);
  EXPECT_EQ(packet->to_process_id, 0u);
  EXPECT_FALSE(packet->unique_id);
  EXPECT_FALSE(packet->response_channel);

  // Without a zero byte the whole buffer is the text.
  const auto whole = ipc::ParseReceived(
      R"({"from":1,"to":2,"msg_id":3,"data":null,"uac":false,"to_process_id":7,"response_channel":"R"})");
  EXPECT_EQ(whole->uac, false);
  EXPECT_EQ(whole->to_process_id, 7u);
  EXPECT_EQ(whole->response_channel, "R");
  EXPECT_TRUE(whole->data.is_null());
}

// Each case has to throw. 4294977304 is 10008 + 4294967296, so a plain cast to 32 bits would
// quietly turn it into 10008 and deliver the packet to the installer.
TEST(IpcPacketTest, ParseReceivedRefusesWhatIsNoPacket) {
  const char* cases[] = {
      "not json",
      R"({"to":10008,"msg_id":1,"data":{}})",                      // no "from"
      R"({"from":1,"to":10008,"msg_id":1})",                       // no "data"
      R"({"from":"1","to":10008,"msg_id":1,"data":{}})",           // a text id
      R"({"from":1,"to":10008.5,"msg_id":1,"data":{}})",           // a fraction
      R"({"from":1,"to":1e20,"msg_id":1,"data":{}})",              // beyond 32 bits
      R"({"from":1,"to":4294977304,"msg_id":1,"data":{}})",        // 10008 + 2^32 must not wrap
      R"({"from":1,"to":10008,"msg_id":1,"data":{},"uac":1})",     // a number for a boolean
      R"({"from":1,"to":10008,"msg_id":1,"data":{},"to_process_id":-1})",
      R"([1,2])",
  };
  // Streaming the text names the case that failed to throw.
  for (const char* text : cases) {
    EXPECT_ANY_THROW(ipc::ParseReceived(text)) << text;
  }
  // Nesting beyond what any packet uses is refused before it is built.
  EXPECT_ANY_THROW(ipc::ParseReceived(R"({"from":1,"to":1,"msg_id":1,"data":)" +
                                      std::string(100000, '[') + std::string(100000, ']') + "}"));
}

// A query payload must be an object that holds both query_id and data; when either is missing, or
// the payload is a bare string, the conversion throws.
TEST(IpcPacketTest, QueryPayloadNeedsItsNumberAndData) {
  EXPECT_EQ(json::parse(R"({"query_id":7,"data":{"a":1}})").get<ipc::IpcQuery>().query_id, 7);
  EXPECT_ANY_THROW(json::parse(R"({"query_id":7})").get<ipc::IpcQuery>());
  EXPECT_ANY_THROW(json::parse(R"({"data":1})").get<ipc::IpcQuery>());
  EXPECT_ANY_THROW(json::parse(R"("text")").get<ipc::IpcQuery>());
}

// Ids with no entry, such as 10007 inside the 10001 block, 12345, 0 and -1, all get the name
// UNKNOWN.
TEST(IpcClientTableTest, NamesEveryClientAndUnknownForTheRest) {
  const std::pair<int32_t, const char*> rows[] = {
      {0, "UNKNOWN"},         {10001, "AppStore"},   {10002, "Emulator"},
      {10003, "Service"},     {10004, "Update"},     {10005, "Uninstall"},
      {10006, "Assistant"},   {10007, "UNKNOWN"},    {10008, "Installer"},
      {10009, "Launcher"},    {20001, "RezozAde"},   {20002, "DezodAssistant"},
      {30001, "QzppcgameSdk"}, {40001, "VrelAppstore"}, {50001, "KwySdk"},
      {60001, "PemoSdk"},     {70001, "Netbar"},     {12345, "UNKNOWN"},
      {-1, "UNKNOWN"},
  };
  for (const auto& [id, name] : rows) EXPECT_EQ(ipc::GetClientName(id), name) << id;
  EXPECT_EQ(ipc::GetClientId("AppStore"), 10001);
  EXPECT_EQ(ipc::GetClientId("RezozAde"), 20001);
  // GetClientId matches names exactly, case included. UNKNOWN is only the fallback name for
  // unknown ids, so looking it up finds no id.
  EXPECT_FALSE(ipc::GetClientId("UNKNOWN"));
  EXPECT_FALSE(ipc::GetClientId("appstore"));
}

TEST(IpcClientTableTest, SafeChannelNames) {
  for (const char* name : {"Installer", "Answer_1", "q-{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                           "a.b"}) {
    EXPECT_TRUE(ipc::IsSafeChannelName(name)) << name;
  }
  // The names refused here are the empty name, path separators, a space, a newline, an embedded
  // zero byte, a non-ASCII character and a name of 65 characters.
  for (const std::string& name : {std::string(), std::string("a/b"), std::string("..\\x"),
                                 std::string("a b"), std::string("a\nb"), std::string(65, 'a'),
                                 std::string("a\0b", 3), std::string("名")}) {
    EXPECT_FALSE(ipc::IsSafeChannelName(name)) << name;
  }
}

// The checks run in order: target client, then target pid, then self-sent. The fourth case fails
// both the client and self checks, and only the client reason is reported. A target pid passes
// when it is 0 or this process's pid; an absent target pid is refused.
TEST(IpcFilterTest, TheFirstFilterThatObjectsNamesItsReason) {
  const uint64_t self = 4242;
  struct Case {
    int32_t to;
    std::optional<uint64_t> to_pid;
    std::optional<uint64_t> from_pid;
    std::optional<bool> handle_self;
    const char* reason;  // nullptr: passes
  };
  const Case cases[] = {
      {10008, 0, 1, std::nullopt, nullptr},
      {10008, self, 1, std::nullopt, nullptr},
      {10001, 0, 1, std::nullopt, "Target client not matched."},
      {10001, 99, self, std::nullopt, "Target client not matched."},
      {10008, 99, 1, std::nullopt, "Target pid not matched."},
      {10008, std::nullopt, 1, std::nullopt, "Target pid not matched."},
      {10008, 0, self, std::nullopt, "Skip self ipc message."},
      {10008, 0, self, false, "Skip self ipc message."},
      {10008, 0, self, true, nullptr},
      {10008, 0, std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    ipc::IpcPacket packet;
    packet.to = c.to;
    packet.to_process_id = c.to_pid;
    packet.from_process_id = c.from_pid;
    packet.handle_self_ipc = c.handle_self;
    const std::optional<std::string> reason = ipc::FilterReason(packet, 10008, self);
    if (c.reason == nullptr) {
      // The streamed *reason is evaluated only when the check fails, which happens only when
      // reason holds a value, so dereferencing it here is valid.
      EXPECT_FALSE(reason) << *reason;
    } else {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

// The own client id is written into the process-wide singleton and stays set after this test.
TEST(IpcFilterTest, FilteredUsesTheManagersClientAndThisProcess) {
  ipc::IpcManager::Instance().own_client_id_ = 10008;
  auto packet = ipc::ParseReceived(R"({"from":1,"to":10008,"msg_id":1,"data":{}})");
  EXPECT_FALSE(ipc::Filtered(packet));
  // A packet from this process that does not ask for handle_self_ipc is dropped as self-sent. A
  // null packet is always treated as filtered.
  packet->from_process_id = static_cast<uint64_t>(::getpid());
  EXPECT_TRUE(ipc::Filtered(packet));
  EXPECT_TRUE(ipc::Filtered(nullptr));
}

}  // namespace

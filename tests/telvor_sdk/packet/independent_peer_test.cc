// Our frames against a reporting service written apart from this code (independent_peer.py:
// Python's standard library and the cryptography module): it recovers the session key with its
// private key, decrypts, inflates and reads the event; its reply is read back here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "telvor_sdk/packet/reply_decoding.h"
#include "telvor_sdk/packet/request_packing.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/telvor_sdk/test_rsa_keys.h"

namespace {

using namespace telvor;
namespace fs = std::filesystem;

// Reads the whole file in binary mode so the reply's bytes reach the decoder unchanged; a file
// that cannot be opened yields an empty string rather than an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One frame is packed here and handed to the peer script twice. The peer has to decode our header,
// session key and event, and we have to decode the reply it writes for each result code.
TEST(IndependentPeer, ReadsOurFrameAndWeReadItsReply) {
  test_support::TempDir dir("telvor-peer");
  ASSERT_FALSE(dir.path().empty());
  const telvor_test::RsaPemPair keys = telvor_test::MakeRsaPemPair();
  // Only the peer gets the private key. Our side protects the session key with the public half
  // alone, so the peer can read the frame only if that protection works.
  std::ofstream(dir.path() / "private.pem") << keys.private_pem;
  SessionKeyRecord key;
  ASSERT_TRUE(GenerateSessionKey(key, keys.public_pem));

  // Each value tests something different: "note" holds characters that are escaped or replaced,
  // one key and its value are not ASCII, and "long" is long enough to matter after compression.
  const ReportParams params = {{"card", "install"},
                               {"note", "a=b&c\r\n50%"},
                               {"名前", "中文"},
                               {"long", std::string(400, 'L')}};
  std::string frame;
  ASSERT_TRUE(PackRequestAt("APPKEY0123456789", key, "dt_clck", params, 1700000000000, frame));
  std::ofstream(dir.path() / "request.bin", std::ios::binary) << frame;

  // The peer's arguments are the private key file, the request file, the result code to put in its
  // reply, and the path where it writes that reply. The second run overwrites reply.bin.
  for (const int result : {-1, 0}) {
    const test_support::CapturedRun run = test_support::RunCaptured(
        {"/usr/bin/python3", INDEPENDENT_PEER_PY, (dir.path() / "private.pem").string(),
         (dir.path() / "request.bin").string(), std::to_string(result),
         (dir.path() / "reply.bin").string()},
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The peer prints what it decoded from our frame as JSON on its standard output.
    const nlohmann::json request = nlohmann::json::parse(run.out);
    EXPECT_EQ(request["header"]["cmd"], "request_v2");
    EXPECT_EQ(request["header"]["encr_type"], "rsapost");
    EXPECT_EQ(request["header"]["tvr_key"], key.protected_key);
    EXPECT_EQ(request["header"].size(), 7u);
    EXPECT_EQ(request["int0"], 2);
    EXPECT_EQ(request["app_key"], "APPKEY0123456789");
    EXPECT_EQ(request["sdk_version"], "1.1.2.1");
    EXPECT_EQ(request["platform"], "win");
    EXPECT_TRUE(request["key_is_hex"]);
    ASSERT_EQ(request["events"].size(), 1u);
    const nlohmann::json& event = request["events"][0];
    EXPECT_EQ(event["code"], "dt_clck");
    EXPECT_EQ(event["time_ms"], 1700000000000);
    EXPECT_EQ(event["params"]["card"], "install");
    // '=' and '&' become %3D and %26, CR and LF each become a space, and '%' stays as it is. This
    // matches the EscapeParamValue table in packing_test.
    EXPECT_EQ(event["params"]["note"], "a%3Db%26c  50%");
    EXPECT_EQ(event["params"]["名前"], "中文");
    EXPECT_EQ(event["params"]["long"], std::string(400, 'L'));

    const std::string reply = ReadFile(dir.path() / "reply.bin");
    const SocketResponsePackage package = DecodeSocketResponsePackage(reply);
    EXPECT_EQ(package.text_3_.view(), "ok");
    const std::optional<ResponsePackage> response =
        DecodeResponsePackage(package.body_.view(), key.key_text);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_, result);
  }
}

}  // namespace

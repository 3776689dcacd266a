// A valid request or reply frame cut at every offset is an error, never a read outside the
// bytes given: each cut is copied into an allocation of exactly its length, so that a read past
// it is a fault the address sanitizer reports (MIROLAN_SANITIZE=address scripts/test). The
// inner encodings (the request package and the reply envelope) are cut the same way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "telvor_sdk/codec/codec_stream.h"
#include "telvor_sdk/codec/vdq_packet.h"
#include "telvor_sdk/packet/reply_decoding.h"
#include "telvor_sdk/packet/report_receiving.h"
#include "telvor_sdk/packet/request_packing.h"
#include "tests/telvor_sdk/test_rsa_keys.h"

namespace {

using namespace telvor;

// The first `length` bytes of `bytes` in an allocation of exactly that size.
class ExactCut {
 public:
  ExactCut(std::string_view bytes, size_t length) : data_(new char[length ? length : 1]) {
    bytes.copy(data_.get(), length);
    view_ = std::string_view(data_.get(), length);
  }
  std::string_view view() const { return view_; }

 private:
  std::unique_ptr<char[]> data_;
  std::string_view view_;
};

TEST(CutFrames, EveryCutOfARequestFrameIsAnError) {
  const telvor_test::RsaPemPair keys = telvor_test::MakeRsaPemPair();
  SessionKeyRecord key;
  ASSERT_TRUE(GenerateSessionKey(key, keys.public_pem));
  const std::optional<RsaKey> private_key = RsaKey::FromPrivatePem(keys.private_pem);
  ASSERT_TRUE(private_key);
  std::string frame;
  ASSERT_TRUE(PackRequest("APPKEY0123456789", key, "dt_clck",
                          {{"a", "1"}, {"card", "install"}, {"text", std::string(300, 't')}},
                          frame));
  ASSERT_TRUE(ReceiveRequest(frame, *private_key));
  for (size_t length = 0; length < frame.size(); ++length) {
    const ExactCut cut(frame, length);
    EXPECT_FALSE(ReceiveRequest(cut.view(), *private_key)) << length;
  }
  // The payload without the frame's own checks: its last field is required, so every cut of it
  // fails to read.
  const std::string payload = frame.substr(2, frame.size() - 4);
  for (size_t length = 0; length < payload.size(); ++length) {
    const ExactCut cut(payload, length);
    CodecStream stream;
    ASSERT_EQ(stream.SetBuffer(cut.view()), kCodecOk);
    SocketRequestPackage package;
    EXPECT_NE(package.ReadFrom(stream), kCodecOk) << length;
  }
  // The plain request package: cuts end in an error or in a package with fewer fields read,
  // never in a read outside the cut.
  const std::optional<RequestPackage> package =
      BuildRequestPackage("APPKEY0123456789", "dt_clck", {{"a", "1"}}, 1700000000000);
  ASSERT_TRUE(package);
  const std::optional<std::string> encoded = EncodeRequestPackage(*package);
  ASSERT_TRUE(encoded);
  for (size_t length = 0; length < encoded->size(); ++length) {
    const ExactCut cut(*encoded, length);
    CodecStream stream;
    ASSERT_EQ(stream.SetBuffer(cut.view()), kCodecOk);
    RequestPackage read;
    const int rc = read.ReadFrom(stream);
    if (rc == kCodecOk) {
      EXPECT_EQ(read.events_.count(), 1u) << length;
    }
  }
}

TEST(CutFrames, EveryCutOfAReplyFrameGivesNoAnswer) {
  const std::string key_text = "89ABCDEF01234567";
  ResponsePackage response;
  response.result_ = -1;
  const std::optional<std::string> reply = MakeReplyFrame(response, key_text);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(DecodeResponsePackage(DecodeSocketResponsePackage(*reply).body_.view(), key_text));
  for (size_t length = 0; length < reply->size(); ++length) {
    const ExactCut cut(*reply, length);
    const SocketResponsePackage package = DecodeSocketResponsePackage(cut.view());
    const ExactCut body(package.body_.view(), package.body_.size());
    EXPECT_FALSE(DecodeResponsePackage(body.view(), key_text)) << length;
  }
  // The envelope itself, cut: a cut behind the body decodes with its "detail" (the fields after
  // it are optional); every other cut is an error.
  CodecStream detail;
  ASSERT_EQ(detail.WriteStruct(response), kCodecOk);
  VdqPacket envelope;
  ASSERT_EQ(envelope.data_map_.Append("detail", detail.bytes()), kCodecOk);
  CodecBuffer bytes;
  ASSERT_EQ(envelope.Encode(bytes), kCodecOk);
  for (size_t length = 0; length < bytes.size(); ++length) {
    const ExactCut cut(bytes.view(), length);
    VdqPacket read;
    const int rc = read.Decode(cut.view().data(), cut.view().size());
    std::string_view found;
    if (rc == kCodecOk) {
      EXPECT_EQ(read.FindDetail(found), kCodecOk) << length;
    }
  }
}

}  // namespace

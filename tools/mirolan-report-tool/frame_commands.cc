/*
 * Runs the four frame commands over the telvor packet library. Each parses its options with
 * ParseArgs, reads keys and frames through ReadInput under a size cap, and writes a frame through
 * WriteOutput or a JSON line to `out`. encode packs one event into a request frame under a new
 * session key made from a public key; decode, reply and read-reply first open a request frame with
 * a private key through OpenRequest, then print it, seal a reply with its session key, or open a
 * reply with that key. Bad arguments and unreadable files give kExitUsage, frames that do not
 * decode kExitUnreadable.
 */
#include "tools/mirolan-report-tool/frame_commands.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"
#include "telvor_sdk/packet/reply_decoding.h"
#include "telvor_sdk/packet/report_receiving.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/packet/session_key.h"
#include "telvor_sdk/report/storage/app_key.h"
#include "tools/mirolan-report-tool/tool_args.h"

namespace report_tool {
namespace {

using telvor::RsaKey;

// Caps passed to ReadInput: 64 KiB for a PEM key file, 1 MiB for a request or reply frame.
constexpr size_t kMaxKeyFile = 64 * 1024;
constexpr size_t kMaxFrameFile = 1024 * 1024;

// Texts from the wire may hold any bytes: invalid UTF-8 is replaced, never thrown on.
std::string JsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
  Number value{};
  // Base 10 with the whole text consumed: a minus is accepted only for signed types, and "", "+5",
  // "12x" or a value outside Number's range give nullopt.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads the PEM file named by the option and builds a private or public RSA key from it; each
// failure is written to `err` and yields nullopt, which callers turn into kExitUsage.
std::optional<RsaKey> LoadKey(const ParsedArgs& parsed, const char* option, bool private_key,
                              std::ostream& err) {
  const auto it = parsed.options.find(option);
  if (it == parsed.options.end()) {
    err << "mirolan-report-tool: --" << option << " PEM is required\n";
    return std::nullopt;
  }
  const std::optional<std::string> pem = ReadInput(it->second, kMaxKeyFile, err);
  if (!pem) return std::nullopt;
  std::optional<RsaKey> key =
      private_key ? RsaKey::FromPrivatePem(*pem) : RsaKey::FromPublicPem(*pem);
  if (!key) {
    err << "mirolan-report-tool: " << it->second << " holds no RSA "
        << (private_key ? "private" : "public") << " key\n";
  }
  return key;
}

// The request frame named by --request (or the one positional FRAME), read with the key.
struct OpenedRequest {
  // Tells the caller which exit status to return when request is empty: kExitUsage when the file
  // could not be read, kExitUnreadable when it was read but did not open with the key.
  int status = kExitOk;
  std::optional<telvor::ReceivedRequest> request;
};

OpenedRequest OpenRequest(const std::string& path, const RsaKey& key, std::ostream& err) {
  const std::optional<std::string> frame = ReadInput(path, kMaxFrameFile, err);
  if (!frame) return {kExitUsage, std::nullopt};
  std::optional<telvor::ReceivedRequest> request = telvor::ReceiveRequest(*frame, key);
  if (!request) {
    err << "mirolan-report-tool: " << path << " is no request frame this key opens\n";
    return {kExitUnreadable, std::nullopt};
  }
  return {kExitOk, std::move(request)};
}

// A map that MapTexts cannot turn into texts shows as an empty object instead of failing the
// command.
nlohmann::json TextsObject(const telvor::CodecPairMap& map) {
  nlohmann::json object = nlohmann::json::object();
  if (const std::optional<telvor::TextPairs> texts = telvor::MapTexts(map)) {
    for (const auto& [key, value] : *texts) object[key] = value;
  }
  return object;
}

}  // namespace

int RunEncode(const Args& args, std::ostream& out, std::ostream& err) {
  const std::optional<ParsedArgs> parsed =
      ParseArgs(args, {"public-key", "app-key", "time-ms", "out"}, "encode", err);
  if (!parsed) return kExitUsage;
  // EVENT is required and PARAMS optional, so one or two positional arguments.
  if (parsed->positional.empty() || parsed->positional.size() > 2) {
    err << "mirolan-report-tool encode: EVENT [PARAMS] expected\n";
    return kExitUsage;
  }
  const auto app_key = parsed->options.find("app-key");
  if (app_key == parsed->options.end()) {
    err << "mirolan-report-tool: --app-key KEY is required\n";
    return kExitUsage;
  }
  // The service knows applications by keys of this form, and the queue's file and mutex are
  // named after the key.
  if (!IsValidAppKey(app_key->second)) {
    err << "mirolan-report-tool: bad --app-key " << app_key->second << " (" << kAppKeyLength
        << " upper-case letters A-Z and digits 0-9)\n";
    return kExitUsage;
  }
  // Defaults to the current packing time; a valid --time-ms replaces it, negative values included.
  int64_t time_ms = telvor::PackingTimeMs();
  if (const auto it = parsed->options.find("time-ms"); it != parsed->options.end()) {
    const std::optional<int64_t> value = ParseNumber<int64_t>(it->second);
    if (!value) {
      err << "mirolan-report-tool: bad --time-ms " << it->second << "\n";
      return kExitUsage;
    }
    time_ms = *value;
  }
  telvor::ReportParams params;
  if (parsed->positional.size() == 2) {
    const nlohmann::json object = platform::ParseOutsideJson(parsed->positional[1]);
    if (!object.is_object()) {
      err << "mirolan-report-tool: PARAMS must be a JSON object of texts\n";
      return kExitUsage;
    }
    // Each member must be a string: a number or a nested object stops the command with kExitUsage
    // before the key file is read.
    for (const auto& [key, value] : object.items()) {
      if (!value.is_string()) {
        err << "mirolan-report-tool: parameter " << key << " is not a text\n";
        return kExitUsage;
      }
      params[key] = value.get<std::string>();
    }
  }
  const auto pem_path = parsed->options.find("public-key");
  if (pem_path == parsed->options.end()) {
    err << "mirolan-report-tool: --public-key PEM is required\n";
    return kExitUsage;
  }
  const std::optional<std::string> pem = ReadInput(pem_path->second, kMaxKeyFile, err);
  if (!pem) return kExitUsage;
  telvor::SessionKeyRecord key;
  if (!telvor::GenerateSessionKey(key, *pem)) {
    err << "mirolan-report-tool: " << pem_path->second
        << " holds no 1024-bit RSA public key (the protocol's key size)\n";
    return kExitUsage;
  }
  // A packing failure exits with kExitUnreadable, not as a usage error.
  std::string frame;
  if (!telvor::PackRequestAt(app_key->second, key, parsed->positional[0], params, time_ms, frame)) {
    err << "mirolan-report-tool: the event cannot be packed (empty code, or too large)\n";
    return kExitUnreadable;
  }
  const auto out_path = parsed->options.find("out");
  // Without --out the path is empty and the frame goes to standard output, as the help text says;
  // a failed write exits with kExitUsage.
  return WriteOutput(out_path == parsed->options.end() ? "" : out_path->second, frame, out, err)
             ? kExitOk
             : kExitUsage;
}

int RunDecode(const Args& args, std::ostream& out, std::ostream& err) {
  const std::optional<ParsedArgs> parsed = ParseArgs(args, {"private-key"}, "decode", err);
  if (!parsed) return kExitUsage;
  if (parsed->positional.size() > 1) {
    err << "mirolan-report-tool decode: one FRAME at most\n";
    return kExitUsage;
  }
  const std::optional<RsaKey> key = LoadKey(*parsed, "private-key", true, err);
  if (!key) return kExitUsage;
  // Without a positional FRAME the request is read from "-", standard input.
  const OpenedRequest opened =
      OpenRequest(parsed->positional.empty() ? "-" : parsed->positional[0], *key, err);
  if (!opened.request) return opened.status;
  const telvor::ReceivedRequest& request = *opened.request;
  nlohmann::json events = nlohmann::json::array();
  // Strings are copied out of the library's views; invalid UTF-8 from the wire is replaced when
  // JsonLine dumps the line.
  for (const telvor::EventRecord& event : request.events) {
    events.push_back({{"event_code", std::string(event.event_code_.view())},
                      {"time_ms", event.time_ms_},
                      {"params", TextsObject(event.params_)}});
  }
  const telvor::RequestPackage& package = request.package;
  out << JsonLine({{"header", TextsObject(request.socket_package.header_)},
                   {"version", package.int32_0_},
                   {"app_key", std::string(package.app_key_.view())},
                   {"sdk_version", std::string(package.sdk_version_.view())},
                   {"platform", std::string(package.platform_.view())},
                   {"events", events}});
  return kExitOk;
}

int RunReply(const Args& args, std::ostream& out, std::ostream& err) {
  const std::optional<ParsedArgs> parsed =
      ParseArgs(args, {"private-key", "request", "result", "out"}, "reply", err);
  if (!parsed) return kExitUsage;
  const auto request_path = parsed->options.find("request");
  if (!parsed->positional.empty() || request_path == parsed->options.end()) {
    err << "mirolan-report-tool reply: --request FRAME expected, no other arguments\n";
    return kExitUsage;
  }
  // result_ keeps ResponsePackage's own default unless --result is a valid 32-bit integer; the
  // help text gives that default as 0.
  telvor::ResponsePackage response;
  if (const auto it = parsed->options.find("result"); it != parsed->options.end()) {
    const std::optional<int32_t> value = ParseNumber<int32_t>(it->second);
    if (!value) {
      err << "mirolan-report-tool: bad --result " << it->second << "\n";
      return kExitUsage;
    }
    response.result_ = *value;
  }
  // The key is loaded only after --result has been checked, so a bad number fails before any file
  // is read.
  const std::optional<RsaKey> key = LoadKey(*parsed, "private-key", true, err);
  if (!key) return kExitUsage;
  const OpenedRequest opened = OpenRequest(request_path->second, *key, err);
  if (!opened.request) return opened.status;
  // The reply is sealed with the session key text recovered from the request, which is why
  // read-reply needs that same request and private key to open it.
  const std::optional<std::string> reply =
      telvor::MakeReplyFrame(response, opened.request->session_key_text);
  if (!reply) {
    err << "mirolan-report-tool: the reply cannot be made\n";
    return kExitUnreadable;
  }
  const auto out_path = parsed->options.find("out");
  return WriteOutput(out_path == parsed->options.end() ? "" : out_path->second, *reply, out, err)
             ? kExitOk
             : kExitUsage;
}

int RunReadReply(const Args& args, std::ostream& out, std::ostream& err) {
  const std::optional<ParsedArgs> parsed =
      ParseArgs(args, {"private-key", "request"}, "read-reply", err);
  if (!parsed) return kExitUsage;
  const auto request_path = parsed->options.find("request");
  if (parsed->positional.size() > 1 || request_path == parsed->options.end()) {
    err << "mirolan-report-tool read-reply: --request FRAME [REPLY] expected\n";
    return kExitUsage;
  }
  const std::optional<RsaKey> key = LoadKey(*parsed, "private-key", true, err);
  if (!key) return kExitUsage;
  const OpenedRequest opened = OpenRequest(request_path->second, *key, err);
  if (!opened.request) return opened.status;
  // The reply comes from the positional REPLY or, without one, from standard input.
  const std::optional<std::string> reply =
      ReadInput(parsed->positional.empty() ? "-" : parsed->positional[0], kMaxFrameFile, err);
  if (!reply) return kExitUsage;
  // The outer package is decoded without its own check; whether it holds an answer is known only
  // when DecodeResponsePackage tries the request's session key.
  const telvor::SocketResponsePackage package = telvor::DecodeSocketResponsePackage(*reply);
  const std::optional<telvor::ResponsePackage> response =
      telvor::DecodeResponsePackage(package.body_.view(), opened.request->session_key_text);
  if (!response) {
    err << "mirolan-report-tool: the reply holds no answer under that request's key\n";
    return kExitUnreadable;
  }
  out << JsonLine({{"result", response->result_}});
  return kExitOk;
}

}  // namespace report_tool

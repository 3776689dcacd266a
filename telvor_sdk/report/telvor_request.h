// One usage event on its way to the reporting service: its event code and parameters, the packed
// frame that goes on the wire, and what the request queue keeps about it.
//
// Owned through shared pointers (the transport's lists, a worker's task and the completion
// callbacks each hold one). One thread at a time touches a request: the transport thread, or the
// worker running an attempt; the hand-overs between them order the accesses.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "telvor_sdk/packet/session_key.h"

class TelvorUploader;
class TransportMgr;

// What every request of one transport shares: how it is packed and where it goes.
struct RequestContext {
  std::string app_key;
  telvor::SessionKeyRecord session_key;
  std::shared_ptr<TelvorUploader> uploader;
  std::string host;
  uint16_t port = 0;
};

class TelvorRequest : public std::enable_shared_from_this<TelvorRequest> {
 public:
  using Params = std::map<std::string, std::string>;  // ordered bytewise by key

  static constexpr int kPackAttempts = 3;

  // A request without a context (as the request queue reads it back): not packed, no uploader.
  TelvorRequest(std::string event_code, Params params);
  // A request of a transport: takes its uploader from `context` and packs.
  TelvorRequest(std::string event_code, Params params,
                std::shared_ptr<const RequestContext> context);

  // Joins a transport (a request read back from the queue) and packs.
  void Attach(std::shared_ptr<const RequestContext> context);
  // Packs again (up to kPackAttempts tries); the frame is empty when every try failed or there
  // is no context.
  void Pack();
  // One upload attempt on a worker: the outcome goes to `transport` as a completion callback.
  void Run(TransportMgr& transport);
  // Judges a reply: empty or undecodable counts as delivered; a result of -1 as a failure.
  bool ParseResponse(const std::string& reply, TransportMgr& transport);

  int64_t row_id_ = 0;         // its row in the request queue; 0 while it has none
  int64_t event_time_ = 0;     // milliseconds since 1970-01-01 UTC
  uint32_t report_count_ = 0;  // upload attempts started
  int32_t priority_ = 0;       // higher is loaded from the queue first
  std::string event_code_;
  std::string packed_;  // the frame sent to the service; empty when it cannot be sent
  Params params_;
  std::shared_ptr<TelvorUploader> uploader_;

 private:
  std::shared_ptr<const RequestContext> context_;
};

// The transport's request lists: shared requests in the order they came.
using TelvorRequestList = std::list<std::shared_ptr<TelvorRequest>>;

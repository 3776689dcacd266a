/*
 * Builds and sends one request: Attach takes the context's uploader and packs, Run makes one
 * attempt on a worker, and ParseResponse judges the reply. Every path through Run ends in exactly
 * one RequestSucceed or RequestFailed, which the transport thread then handles.
 */
#include "telvor_sdk/report/telvor_request.h"

#include <string>
#include <utility>

#include "telvor_sdk/packet/reply_decoding.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/report/telvor_uploader.h"
#include "telvor_sdk/report/transport_mgr.h"

TelvorRequest::TelvorRequest(std::string event_code, Params params)
    : event_code_(std::move(event_code)), params_(std::move(params)) {}

TelvorRequest::TelvorRequest(std::string event_code, Params params,
                             std::shared_ptr<const RequestContext> context)
    : TelvorRequest(std::move(event_code), std::move(params)) {
  Attach(std::move(context));
}

void TelvorRequest::Attach(std::shared_ptr<const RequestContext> context) {
  context_ = std::move(context);
  uploader_ = context_ ? context_->uploader : nullptr;
  Pack();
}

void TelvorRequest::Pack() {
  if (context_) {
    for (int attempt = 0; attempt < kPackAttempts; ++attempt) {
      if (telvor::PackRequest(context_->app_key, context_->session_key, event_code_, params_,
                              packed_)) {
        return;
      }
    }
  }
  // Reached without a context or after every try failed; the empty frame makes Run fail at once.
  packed_.clear();
}

void TelvorRequest::Run(TransportMgr& transport) {
  // Counted before any check, so even an attempt that cannot be sent raises report_count_.
  ++report_count_;
  // Requires ownership by a shared_ptr; the posted callback keeps the request alive until handled.
  auto self = shared_from_this();
  if (packed_.empty() || !uploader_ || !context_) {
    transport.RequestFailed(self);
    return;
  }
  transport.LogRequest("Run_Request", *this);
  std::string reply;
  if (!uploader_->Send(context_->host, context_->port, packed_, reply)) {
    transport.LogRequest("DoRequest_Failed", *this);
    transport.RequestFailed(self);
    return;
  }
  if (ParseResponse(reply, transport)) {
    transport.RequestSucceed(self);
  } else {
    transport.RequestFailed(self);
  }
}

bool TelvorRequest::ParseResponse(const std::string& reply, TransportMgr& transport) {
  if (reply.empty()) {
    transport.LogRequest("Reponse_Empty_As_Success", *this);
    return true;
  }
  const auto package = telvor::DecodeSocketResponsePackage(reply);
  const auto response = telvor::DecodeResponsePackage(package.body_.view(),
                                                      context_ ? context_->session_key.key_text
                                                               : std::string());
  if (!response) {
    transport.LogRequest("Reponse_Parse_Failed_As_Success", *this);
    return true;
  }
  // Only a decoded result of exactly -1 fails; any other value counts as delivered.
  return response->result_ != -1;
}

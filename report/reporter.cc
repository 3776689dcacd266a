#include "report/reporter.h"

#include <utility>

#include "telvor_sdk/report/telvor_client.h"

namespace report {

// Nothing to start while the reporting client is a stand-in.
void StartReporter() {}

void Report(const std::string& event, Params params) {
  TelvorClient::Report(event, std::move(params));
}

}  // namespace report

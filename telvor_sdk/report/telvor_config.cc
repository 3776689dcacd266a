/*
 * Keeps one function-local static settings record; each write replaces it whole.
 */
#include "telvor_sdk/report/telvor_config.h"

namespace {

TelvorConfig& Slot() {
  static TelvorConfig config;
  return config;
}

}  // namespace

const TelvorConfig& TelvorSettings() { return Slot(); }

void SetTelvorSettings(const TelvorConfig& config) { Slot() = config; }

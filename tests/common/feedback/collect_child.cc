// Builds one diagnosis package at argv[1] in the machine root of its environment
// (MIROLAN_ROOT, TMPDIR): the collector as another user runs it.
#include "common/env/product_env.h"
#include "common/feedback/diagnosis.h"
#include "platform/base/wide.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ProductEnv::Instance().Init(L"Mirolan");
  CollectDiagnosis(platform::WideFromPath(argv[1]), {});
  return 0;
}

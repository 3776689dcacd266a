// The device id ("L36", 36 characters): the registry's copy when an earlier run stored one, else
// fetched from the device-id library (lurex_loader.h) and stored. Any thread; calls into the
// library are serialised.
#pragma once

#include <string>

namespace report {

// Whether the device-id library is initialised; a failure is tried again at the next call.
bool InitLurex();
// The device id, or the empty text.
std::string GetL36();

}  // namespace report

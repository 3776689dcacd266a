// Partial changes of GlobalConfig's error record. A failing step writes only the entries it
// names (code, one detail code, one message); the others keep what an earlier step left.
// Engine thread only: the read and the write are two steps.
#pragma once

#include <functional>

#include "src/global_config/global_config.h"

void EditErrorRecord(const std::function<void(ErrorRecord&)>& edit);

// Where a download run stands. STOPPED -> DOWNLOADING when a run starts; DOWNLOADING <-> PAUSED by
// pause and resume; any state -> STOPPED by stop and by every end of the run. A start is taken
// only while there is no run or it is STOPPED.
#pragma once

#include <cstdint>

namespace surge {

enum class RunState : int32_t {
  STOPPED = 0,
  DOWNLOADING = 1,
  PAUSED = 2,
};

}  // namespace surge

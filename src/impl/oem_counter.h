// The OEM counter: a REG_QWORD "OemCounter" under the product key in HKLM whose bits record
// which OEM channels have installed the product on this machine ("qzp" 1, "kwy" 2, "pemo" 4,
// "zazizi" 8).
//
// One Mark per counter object has effect: the first call, whatever its name, closes the counter
// before it does anything else. An unknown name then changes nothing; a known one ORs its bit
// into the stored value (missing or not a REG_QWORD counts as 0) and writes it back only when
// that changed it. A failed write is logged, not reported to the caller.
//
// Threads: Mark may be called from any thread; the once rule holds across threads.
#pragma once

#include <atomic>
#include <string_view>

namespace mirolan {

class OemCounter {
 public:
  void Mark(std::string_view name);

 private:
  std::atomic<bool> marked_{false};
};

}  // namespace mirolan

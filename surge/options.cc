#include "surge/options.h"

namespace surge {

// The internal event is checked first; a null event of either kind counts as not set.
bool Options::stopSignaled() const {
  if (internal_stop_event && internal_stop_event->IsSet()) return true;
  return user_stop_event && user_stop_event->IsSet();
}

}  // namespace surge

// Self-update: asks the back end whether a newer installer is to be used, downloads it and
// starts it, so that this process can leave.
//
// STAND-IN until self-update lands: no request is made and no newer installer is offered.
// For start-up tests, MIROLAN_SELF_UPDATE_STANDIN plays the service's part:
//   "take"  a newer installer is offered, downloaded and started (nothing really runs);
//   "fail"  one is offered, but its download fails;
//   unset or anything else: none is offered.
//
// Main thread (start-up), one call each, in the order below.
#pragma once

// True when a newer installer is to be used.
bool IsNeedSelfUpdate();
// Downloads the newer installer; false on failure.
bool Update();
// Starts the downloaded installer; false when it could not be started.
bool RunNewInstaller();

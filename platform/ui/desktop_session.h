// The desktop's session helpers, which programs start on demand and which outlive them. Where
// the desktop gives no session bus, a request for one makes D-Bus autolaunch a bus for the X
// display (dbus-launch and a dbus-daemon, which live as long as the X server), and GTK's
// accessibility bridge then has the accessibility bus and its registry started on it
// (at-spi-bus-launcher, another dbus-daemon, at-spi2-registryd).
//
// KeepSessionHelpersOff: where no session bus exists (DBUS_SESSION_BUS_ADDRESS unset or empty,
// and no bus socket at $XDG_RUNTIME_DIR/bus), turns both off for this process and the programs
// it starts: the session bus address becomes "disabled:", so that every request for the session
// bus fails at once (toasts are then not shown), and NO_AT_BRIDGE=1 keeps the bridge unloaded. A
// desktop with a session bus keeps both. It changes the environment: call it before any thread
// starts.
#pragma once

namespace ui {

void KeepSessionHelpersOff();

}  // namespace ui

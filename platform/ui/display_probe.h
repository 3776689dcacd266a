// Whether the X server a display name points at answers, asked within a bound.
//
// Opening a display (Xlib, GTK) waits without a bound for the server's answer to the
// connection set-up, so a server that accepts connections and never answers (a stopped server,
// a dead forwarded connection, any listener) would hold the caller for ever. The probe reaches
// the server as the X libraries do: the display name "[protocol/][host]:number[.screen]" gives
// a local socket (the abstract one, then the file /tmp/.X11-unix/X<number>; TCP to localhost
// after both, when neither protocol nor host was named) or TCP port 6000 + number on the host.
// It sends a connection set-up without credentials and waits for the first byte of an answer:
// accepted, refused and "authenticate" all show that the server answers.
//
// Any thread; nothing is kept.
#pragma once

#include <chrono>
#include <string>

namespace ui {

enum class DisplayAnswer {
  kAnswers,      // the server answered within the bound
  kSilent,       // the connection, or the answer to the set-up, did not come within the bound
  kUnreachable,  // nothing listens there, the connection was closed unanswered, or the name
                 // does not parse: opening the display fails at once by itself
};

DisplayAnswer ProbeDisplay(const std::string& name, std::chrono::milliseconds bound);

}  // namespace ui

// The product's components. Numbers arrive from outside (the component-info reply, IPC), so
// every table lookup by number goes through IsValidComponentType first.
#pragma once

enum class ComponentType : int {
  kOther = 0,
  kStore = 1,           // the store application
  kEngine = 2,          // the virtualisation engine
  kImage = 3,           // the Android image
  kQlvnRuntime = 4,     // the mini-program runtime
  kRxGamer = 5,         // cloud gaming
  kZRApplet = 6,        // the applet runtime
  kHybridCloud = 7,     // the hybrid cloud runtime
};

inline constexpr int kComponentTypeCount = 8;

constexpr bool IsValidComponentType(int type) { return type >= 0 && type < kComponentTypeCount; }

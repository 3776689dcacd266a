// Holds the installer's single-instance mutex, as a running installer does, until it is
// killed: creates it owned in $MIROLAN_ROOT, prints "held" (or "exists"), then waits.
#include <unistd.h>

#include <cstdio>

#include "platform/kernel/kernel.h"

int main() {
  platform::HANDLE mutex = platform::CreateMutexW(true, L"Global\\MirolanInstaller.exe");
  if (mutex == nullptr) return 1;
  std::puts(platform::GetLastError() == 183 ? "exists" : "held");
  std::fflush(stdout);
  for (;;) ::pause();
}

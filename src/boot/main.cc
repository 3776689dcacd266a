// The installer's entry: the command line was parsed before main, during static
// initialisation (GlobalConfig), so only the module is handed on.
#include "platform/resources/resources.h"
#include "src/boot/boot.h"

int main() { return mirolan::WinMain(platform::GetModuleHandleW(nullptr), nullptr, "", 1); }

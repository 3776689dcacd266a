// Prints the ANSI code page's name and, in hexadecimal, the bytes of "中文" in it.
#include <cstdio>

#include "platform/text/ansi_code_page.h"

int main() {
  std::printf("%s\n", platform::AnsiCodePageName().c_str());
  for (unsigned char c : platform::WideToAnsi(L"中文")) std::printf("%02X", c);
  std::printf("\n");
  return 0;
}

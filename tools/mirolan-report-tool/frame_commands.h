// The frame commands of mirolan-report-tool: a request frame made from an event with the
// service's public key, read back with its private key, answered, and the answer read back.
// Key texts never reach the output.
#pragma once

#include "tools/mirolan-report-tool/commands.h"

namespace report_tool {

int RunEncode(const Args& args, std::ostream& out, std::ostream& err);
int RunDecode(const Args& args, std::ostream& out, std::ostream& err);
int RunReply(const Args& args, std::ostream& out, std::ostream& err);
int RunReadReply(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace report_tool

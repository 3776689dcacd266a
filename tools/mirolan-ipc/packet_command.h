// `mirolan-ipc packet`: sends one message of the message layer to a client, as any peer would:
//
//   mirolan-ipc packet --to ID --msg N --data JSON [--from ID] [--global|--local]
//
// The packet carries --from (default 0) as its sender, this process's id and elevation, a new
// unique id and to_process_id 0, and goes once, without waiting, to the channel of client --to
// (global unless --local). Prints the packet's text.
//
// Exit 0 a receiver took it; 1 nobody listens on that channel; 2 a bad command line (an id not
// in the client table, data that is not JSON).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ipc_tool {

// `args` are the words after "packet".
int RunPacketCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ipc_tool

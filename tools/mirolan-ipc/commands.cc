/*
 * Runs the mirolan-ipc command line. Run answers --help and --version, and hands a packet command
 * whole to RunPacketCommand. Any other command has its options parsed into Options and its channel
 * names checked, along with which options belong to which command. For send, the message is read,
 * and for the channel commands the machine root is checked. It then dispatches to Listen, Send,
 * Dump or Sweep, each of which connects to or inspects the ipc channels and returns an exit code.
 * Whenever the final status is a usage error, the usage text follows the complaint.
 */
#include "tools/mirolan-ipc/commands.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/env/build_version.h"
#include "common/ipc/shm/admin.h"
#include "common/ipc/shm/channel.h"
#include "platform/base/file_contents.h"
#include "platform/base/win32_error.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/root_objects.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/machine_root_check.h"
#include "platform/process/process_list.h"
#include "platform/process/stop_signals.h"
#include "tools/mirolan-ipc/packet_command.h"
#include "tools/options/tool_options.h"

namespace mirolan_ipc {
namespace {

// Printed for --help, and appended to standard error whenever Run ends with kExitUsage.
constexpr const char* kUsage = R"(usage: mirolan-ipc [--global|--local] COMMAND ...
Sends, receives and inspects the shared-memory IPC channels of $MIROLAN_ROOT.

  --version                 print the version
  listen CHANNEL [--count N] [--timeout MS]
                            print every message on CHANNEL, one per line (the bytes up to the
                            first zero byte), until N messages came, MS milliseconds passed
                            without one (exit 1), or SIGINT/SIGTERM (exit 130/143); a drop
                            (messages lost while it fell a whole ring behind) is said on the
                            standard error
  send CHANNEL TEXT [--timeout MS]
  send CHANNEL --file FILE [--timeout MS]
                            send TEXT, or the bytes of FILE (- for standard input; at most
                            16 MiB), followed by a zero byte (as packets travel), to every
                            receiver on CHANNEL. When the ring is full (a receiver stopped
                            reading), it waits up to MS milliseconds (default 0) for room, then
                            takes the oldest unread slots: the receivers that had not read them
                            are dropped and lose those messages (said on the standard error);
                            a dropped receiver gets the messages sent after its next receive
  packet --to ID --msg N --data JSON [--from ID]
                            send one packet of the message layer to client ID
  dump CHANNEL...           show each channel's receivers, write index and unread slots, and
                            the chunk pools of the machine: chunks free and taken, the walk of
                            the free list as found (a list that another program cut is mended)
                            and the chunks no receiver holds; channels are found by name only
                            (their objects are named by a hash), e.g. Installer AppStore
  sweep [CHANNEL...]        give back what processes that died still held: receiver places,
                            their marks and chunks on each CHANNEL, chunks that no receiver holds
                            and no list names (for 2 s or more), and chunks of any channel
                            whose sender died while writing them; then remove the objects of
                            $MIROLAN_ROOT that no live process holds (what killed processes
                            left in /dev/shm)

A CHANNEL is a name without a backslash, not empty. Options may come anywhere, their values
as the next word or after "=" (--timeout=500); a TEXT that begins with "-" follows "--"
(send Z -- -x). An option without its value, a value out of range and an unknown option are
usage errors naming the option; no option is ever sent as TEXT.
--global (the default) uses the machine-wide namespace, --local the desktop user's session.
Exit status: 0 done, 1 nobody received it (no receiver, or the only ones were dropped) /
nothing came, 2 bad command line (or a FILE that cannot be read), 3 the channel could not be
opened (the cause is named), 73 the machine root cannot be used (it cannot be made or written,
or MIROLAN_ROOT is set but empty; the cause is named), 128 + the signal's number when a signal
ended listen (130 Ctrl-C).
)";

// The longest message send takes from a file: 32 such messages fill a chunk pool of 512 MiB.
constexpr size_t kMaxFileMessage = size_t{16} << 20;

struct Options {
  bool global = true;
  // words[0] is the command and words[1] the first channel; for send without --file, words[2] is
  // TEXT.
  std::vector<std::string> words;  // command and its operands, options taken out
  // -1 means --count was not given: listen then has no message limit, and Run rejects any other
  // value on a command other than listen.
  int64_t count = -1;
  // -1 means --timeout was not given: listen then waits without limit, and Send turns it into 0
  // (no wait for room).
  int64_t timeout_ms = -1;
  std::optional<std::string> file;  // send --file FILE
  std::string message;              // send: TEXT or the bytes of FILE
};

constexpr char kProgram[] = "mirolan-ipc";

// The options of the channel commands; packet reads its own (packet_command.h).
const std::vector<tool_options::Option>& ChannelOptions() {
  using tool_options::Option;
  // Built once on first use. --timeout is capped at UINT32_MAX because Send narrows it to uint32_t
  // for the channel's wait.
  static const std::vector<Option> options = {
      Option::Flag({"--global"}),
      Option::Flag({"--local"}),
      Option::Number({"--count"}, 0, INT64_MAX),
      // Milliseconds, as the channel's waits take them.
      Option::Number({"--timeout"}, 0, UINT32_MAX),
      Option::Text({"--file"}),
  };
  return options;
}

// The command: the first word that is no option (--global and --local, which take no value, may
// come before it).
std::string CommandOf(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // The first word that does not start with '-' is taken; an empty word returns "" just as no
    // command does. A value of an option given before the command (as in "--count 5 packet") would
    // be taken as the command, so packet is found only after --global or --local.
    if (arg.empty() || arg[0] != '-') return arg;
  }
  return "";
}

// Takes --global/--local anywhere, and --count/--timeout/--file with their values; false with the
// complaint on `err`.
bool Parse(const std::vector<std::string>& args, Options& o, std::ostream& err) {
  std::string error;
  const std::optional<tool_options::Parsed> parsed =
      tool_options::Parse(args, ChannelOptions(), error);
  if (!parsed) {
    tool_options::UsageError(err, kProgram, error);
    return false;
  }
  for (const tool_options::Given& given : parsed->given) {
    // Every --global or --local sets the flag in order, so the last one wins: "--local --global"
    // uses the global namespace.
    if (given.name == "--global" || given.name == "--local") o.global = given.name == "--global";
  }
  // When an option is repeated, Last takes its final value.
  if (const tool_options::Given* count = parsed->Last("--count")) o.count = count->number;
  if (const tool_options::Given* timeout = parsed->Last("--timeout")) {
    o.timeout_ms = timeout->number;
  }
  if (const tool_options::Given* file = parsed->Last("--file")) o.file = file->value;
  o.words = parsed->operands;
  return true;
}

std::string Printable(const ipc::buffer& b) {
  std::string_view text = b.view();
  // Cuts at the first zero byte: "abc\0def" prints "abc", and a buffer without a zero prints
  // whole.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  return std::string(text);
}

// Why a channel name cannot be one; nullopt when it can. Channels are named like kernel
// objects: one name below the namespace.
std::optional<std::string> BadChannelName(const std::string& name) {
  if (name.empty()) return "the channel name is empty";
  if (name.find('\\') != std::string::npos) {
    return "the channel name " + name + " holds a backslash, which no channel name may hold";
  }
  return std::nullopt;
}

// Why connecting to `name` failed, looked up after the fact: the receiver places all taken, or
// the system's refusal of the channel's shared objects (`last_error`, a Win32 number).
std::string ConnectCause(const std::string& name, bool global, uint32_t last_error) {
  ipc::channel_facts facts;
  // A mask with all 32 bits set is reported as full places and wins over last_error, because the
  // refusal is looked up only after the connect failed.
  if (ipc::inspect_channel(name, global, facts) && facts.mask == 0xFFFFFFFFu) {
    return "all 32 receiver places are taken";
  }
  switch (last_error) {
    case platform::ERROR_ACCESS_DENIED:
      return "its shared objects belong to another user or are open to others (access denied)";
    case platform::ERROR_TIMEOUT:
      return "another process held its shared objects for more than 2 s";
    case platform::ERROR_NOT_ENOUGH_MEMORY:
    case platform::ERROR_OUTOFMEMORY:
    case platform::ERROR_DISK_FULL:
      return "no shared memory is left (/dev/shm is full)";
    default:
      return "its shared objects cannot be had (error " + std::to_string(last_error) + ")";
  }
}

int Listen(const Options& o, std::ostream& out, std::ostream& err) {
  // listen takes exactly the command and one channel; anything else makes Run print the usage.
  if (o.words.size() != 2) return kExitUsage;
  ipc::handle_t h = nullptr;
  if (!ipc::connect(h, o.words[1], o.global, ipc::kReceiver)) {
    const uint32_t last_error = platform::GetLastError();
    err << "mirolan-ipc: cannot listen on " << o.words[1] << ": "
        << ConnectCause(o.words[1], o.global, last_error) << "\n";
    ipc::destroy(h);
    return kExitFailed;
  }
  // Said on the error stream, so the output stream carries only the received messages.
  err << "listening on " << (o.global ? "Global\\" : "Local\\") << o.words[1] << std::endl;
  // A stop signal (stop_signals.h, watched from main) ends the loop, and the receiver place is
  // given back before the exit.
  platform::SetStopHandler(nullptr, nullptr);
  // Short receives, so a signal ends the loop soon; the time-out counts across them.
  constexpr uint32_t kSlice = 200;
  long received = 0, quiet_ms = 0;
  int status = kExitOk;
  // Ends on a stop signal or once `count` messages came; with --count 0 it ends at once, with
  // status 0.
  while (platform::StopSignalTaken() == 0 && (o.count < 0 || received < o.count)) {
    ipc::recv_report report;
    ipc::buffer b = ipc::recv(h, kSlice, &report);
    // A drop is reported, but listening goes on: the receiver gets the messages sent after it.
    if (report.drops != 0) {
      err << "mirolan-ipc: dropped from " << o.words[1]
          << " (a sender found the ring full of messages not read here): those not read are "
             "lost; listening again"
          << std::endl;
    }
    if (b.empty()) {
      // Time-outs are counted in whole slices. With --timeout 500, the empty slices give 200, 400
      // and then 600 >= 500, so listen exits 1 after about 600 ms; with --timeout 0 it exits after
      // the first empty slice.
      quiet_ms += kSlice;
      if (o.timeout_ms >= 0 && quiet_ms >= o.timeout_ms) {
        status = kExitNothing;
        break;
      }
      continue;
    }
    // Any message resets the count, so --timeout measures silence, not total running time.
    quiet_ms = 0;
    ++received;
    out << Printable(b) << std::endl;
  }
  ipc::destroy(h);
  // Ended by a signal, as a shell reports a program the signal killed.
  if (const int signal = platform::StopSignalTaken(); signal != 0) return kExitSignalBase + signal;
  return status;
}

// The message of `send`: TEXT, or the bytes of --file (standard input for "-"), at most
// kMaxFileMessage; nullopt with the complaint on `err`.
std::optional<std::string> MessageText(const Options& o, std::ostream& err) {
  // Without --file the message is the TEXT operand, which Run has already checked to be present.
  if (!o.file) return o.words[2];
  std::string cause;
  std::optional<std::string> bytes = platform::ReadInputUpTo(*o.file, kMaxFileMessage, &cause);
  if (!bytes) {
    err << "mirolan-ipc: cannot read " << (*o.file == "-" ? "the standard input" : *o.file)
        << ": " << cause << "\n";
  }
  // nullopt makes Run exit with kExitUsage, which is why an unreadable FILE exits 2.
  return bytes;
}

// What the ring did to the receivers of a send that had to make room, in words.
std::string DroppedText(const ipc::send_report& report, long timeout_ms) {
  // Each set bit of `dropped` is one dropped receiver: one bit gets the singular sentence, three
  // bits give "the 3 receivers ...".
  const int dropped = std::popcount(report.dropped);
  // The wait is named only when one was asked for; 0 and -1 (no --timeout) both say just that the
  // ring was full.
  const std::string full = timeout_ms > 0
                               ? "the ring stayed full for " + std::to_string(timeout_ms) + " ms"
                               : "the ring was full";
  return full + ", so the oldest unread slots were taken and " +
         (dropped == 1 ? std::string("the receiver that had not read them was dropped (it loses")
                       : "the " + std::to_string(dropped) +
                             " receivers that had not read them were dropped (they lose") +
         " those messages)";
}

int Send(const Options& o, std::ostream& err) {
  ipc::handle_t h = nullptr;
  if (!ipc::connect(h, o.words[1], o.global, ipc::kSender)) {
    const uint32_t last_error = platform::GetLastError();
    err << "mirolan-ipc: cannot open " << o.words[1] << ": "
        << ConnectCause(o.words[1], o.global, last_error) << "\n";
    ipc::destroy(h);
    return kExitFailed;
  }
  std::string bytes = o.message;
  // The zero byte travels with the message, as packets do; listen's Printable cuts at it.
  bytes.push_back('\0');
  // No --timeout means no wait: a full ring at once takes the oldest unread slots.
  const uint32_t timeout = o.timeout_ms < 0 ? 0 : uint32_t(o.timeout_ms);
  ipc::send_report report;
  const bool sent = ipc::send(h, bytes.data(), bytes.size(), timeout, &report);
  ipc::destroy(h);
  const std::string& channel = o.words[1];
  // Causes are chosen in order: drops first, then no receiver at all, and otherwise a failed
  // write; each of them exits 1.
  if (!sent) {
    err << "mirolan-ipc: nobody received it on " << channel << ": "
        << (report.dropped != 0 ? DroppedText(report, o.timeout_ms)
            : report.receivers == 0 ? std::string("no receiver is connected")
                                    : std::string("it could not be written"))
        << "\n";
    return kExitNothing;
  }
  // A send that reached some receivers but dropped others still exits 0, with the drop said on
  // standard error.
  if (report.dropped != 0) {
    err << "mirolan-ipc: sent on " << channel << "; " << DroppedText(report, o.timeout_ms)
        << "\n";
  }
  return kExitOk;
}

// One pool in dump: its free list as found, how it was mended, and the chunks no receiver holds.
std::string PoolLine(const ipc::pool_facts& pool) {
  std::string line = "pool " + std::to_string(pool.chunk_size) + ": " +
                     std::to_string(pool.free_chunks) + " free, " +
                     std::to_string(pool.taken_chunks) + " taken; the free list walked " +
                     std::to_string(pool.walked);
  // A negative met_again or bad_link means not found; when both are set, only the repeated chunk
  // is reported.
  if (pool.met_again >= 0) {
    line += ", then met chunk " + std::to_string(pool.met_again) + " again (mended)";
  } else if (pool.bad_link >= 0) {
    line += ", then a link to " + std::to_string(pool.bad_link) + ", no chunk (mended)";
  }
  return line + "; " + std::to_string(pool.no_reader) + " with no reader";
}

int Dump(const Options& o, std::ostream& out, std::ostream& err) {
  // A channel's objects carry a hash of its name, so the machine's channels cannot be listed.
  if (o.words.size() < 2) {
    err << "mirolan-ipc: dump shows only the channels it is given by name (their objects are "
           "named by a hash of it), e.g. mirolan-ipc dump Installer AppStore RezozAde\n";
  }
  for (size_t i = 1; i < o.words.size(); ++i) {
    const std::string& name = o.words[i];
    out << "channel " << (o.global ? "Global\\" : "Local\\") << name << "\n";
    ipc::channel_facts facts;
    if (!ipc::inspect_channel(name, o.global, facts)) {
      out << "  not open\n";
      continue;
    }
    // Only the top 8 bits of the epoch are printed.
    out << "  write index " << facts.write_index << ", epoch " << (facts.epoch >> 56)
        << ", unread slots " << facts.unread_slots << "\n";
    // Each set bit of the mask is a taken receiver place, and owners[bit] is the process id
    // recorded for it.
    for (int bit = 0; bit < 32; ++bit) {
      if (!(facts.mask & (1u << bit))) continue;
      const uint32_t pid = facts.owners[bit];
      out << "  receiver " << bit << ": process " << pid
          << (pid == 0 ? " (unknown)" : platform::ProcessRuns(pid) ? "" : " (gone)") << "\n";
    }
  }
  ipc::pool_facts pools[256];
  // At most 256 pools are asked for, the size of the array.
  const size_t n = ipc::list_pools(ipc::machine_pools(), pools, 256);
  for (size_t i = 0; i < n; ++i) out << PoolLine(pools[i]) << "\n";
  return kExitOk;
}

int Sweep(const Options& o, std::ostream& out) {
  size_t swept = 0;
  // The counts of every named channel are summed into one total with the pools' count; the pools
  // are swept even when no channel is named.
  for (size_t i = 1; i < o.words.size(); ++i) swept += ipc::sweep_channel(o.words[i], o.global);
  swept += ipc::sweep_pools(ipc::machine_pools(), 0, 0);
  out << "given back: " << swept << "\n";
  // Runs after the channel and pool sweeps, on the machine root's objects.
  out << "unheld objects removed: " << platform::RemoveUnheldObjects(platform::MachineRoot())
      << "\n";
  return kExitOk;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // --help, -h and --version are recognised only as the sole argument; with anything else they
  // reach the option parser.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--version") {
    PrintVersionLine(out, "mirolan-ipc");
    return kExitOk;
  }
  // packet reads its own options; the words before it can only be --global or --local.
  if (const std::string first = CommandOf(args); first == "packet") {
    std::vector<std::string> words;
    bool skipped = false;
    for (const std::string& arg : args) {
      // Only the first "packet" word is removed, and --global or --local before it pass on to
      // RunPacketCommand: "--local packet --to 1" gives ["--local", "--to", "1"].
      if (arg == "packet" && !skipped) {
        skipped = true;
        continue;
      }
      words.push_back(arg);
    }
    return ipc_tool::RunPacketCommand(words, out, err);
  }
  Options o;
  if (!Parse(args, o, err)) return kExitUsage;
  // Starts as a usage error, so an empty or unknown command ends with the usage text.
  int status = kExitUsage;
  const std::string command = o.words.empty() ? "" : o.words[0];
  // The channels are named from the root: one that cannot hold a machine would give channels
  // no installer or store of it ever uses.
  const bool uses_channels =
      command == "listen" || command == "send" || command == "dump" || command == "sweep";
  // Every operand after the command is checked as a channel name, except send's TEXT at words[2].
  for (size_t i = 1; i < o.words.size() && !(command == "send" && i == 2); ++i) {
    if (const std::optional<std::string> bad = BadChannelName(o.words[i])) {
      err << "mirolan-ipc: " << *bad << "\n";
      return kExitUsage;
    }
  }
  // These checks come before the root check, so a misplaced option is reported as a usage error
  // even when the root is unusable.
  if (o.file && command != "send") {
    return tool_options::UsageError(err, kProgram, "option --file is an option of send only");
  }
  if (o.count >= 0 && command != "listen") {
    return tool_options::UsageError(err, kProgram, "option --count is an option of listen only");
  }
  if (o.timeout_ms >= 0 && command != "listen" && command != "send") {
    return tool_options::UsageError(err, kProgram,
                                    "option --timeout is an option of listen and send only");
  }
  if (command == "send") {
    // With --file, send takes exactly the command and the channel; otherwise it also takes TEXT.
    // "send Z hi --file f" is rejected.
    if (o.words.size() != (o.file ? 2u : 3u)) {
      err << "mirolan-ipc: send takes CHANNEL and either TEXT or --file FILE\n" << kUsage;
      return kExitUsage;
    }
    std::optional<std::string> message = MessageText(o, err);
    if (!message) return kExitUsage;
    o.message = std::move(*message);
  }
  if (uses_channels) {
    // The root is checked only for the channel commands, after the command line passed, so bad
    // usage is reported first.
    if (const std::optional<std::string> unusable = platform::UnusableMachineRoot()) {
      err << "mirolan-ipc: " << *unusable << " (see MIROLAN_ROOT)\n";
      return platform::kUnusableRootExitCode;
    }
  }
  if (command == "listen") {
    status = Listen(o, out, err);
  } else if (command == "send") {
    status = Send(o, err);
  } else if (command == "dump") {
    status = Dump(o, out, err);
  } else if (command == "sweep") {
    status = Sweep(o, out);
  } else if (command.empty()) {
    err << "mirolan-ipc: no command given\n";
  } else {
    err << "mirolan-ipc: unknown command \"" << command << "\"\n";
  }
  // This also covers Listen returning kExitUsage for a wrong number of operands.
  if (status == kExitUsage) err << kUsage;
  return status;
}

}  // namespace mirolan_ipc

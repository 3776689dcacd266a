/*
 * Tests the system probes through injected fakes. FakeCpu answers CPUID from a map of leaves, so
 * each case sets only the registers the code reads. Parsers take wmic console output, rule
 * functions derive the VT and Hyper-V states, and version and architecture texts come from numbers
 * and uname names. SystemFactsTest injects probe functions, counts wmic runs and checks what is
 * written under the product key. RunAndCapture runs programs directly and merges their output, the
 * WMIC_BIN tool must answer in the console format, and the host memory probes must agree.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "common/env/registry_number.h"
#include "common/sysinfo/cpu_info.h"
#include "common/sysinfo/run_capture.h"
#include "common/sysinfo/system_facts.h"
#include "platform/cpu/cpu.h"
#include "platform/host/host.h"
#include "tests/common/sysinfo/probe_fixture.h"

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";

// A processor that answers fixed leaves; others are zero.
struct FakeCpu {
  // Leaves not in the map answer all-zero registers.
  std::map<uint32_t, platform::CpuidRegisters> leaves;
  // Copies four characters into a word in native byte order.
  static uint32_t Word(const char* four) {
    uint32_t w;
    std::memcpy(&w, four, 4);
    return w;
  }
  // max_leaf goes in the first register of leaf 0; VendorCodes shows that 0 there gives
  // kCpuVendorUnknown whatever the vendor text.
  static FakeCpu Vendor(const char* twelve, uint32_t max_leaf = 1) {
    FakeCpu cpu;
    cpu.leaves[0] = {max_leaf, Word(twelve), Word(twelve + 8), Word(twelve + 4)};
    return cpu;
  }
  // The text is cut or zero-padded to 48 bytes and spread 16 bytes each over leaves 0x80000002 to
  // 0x80000004. Leaf 0x80000000 is set to report 0x80000004 as the highest extended leaf.
  FakeCpu& Brand(const std::string& text) {
    char bytes[48] = {};
    std::memcpy(bytes, text.data(), std::min<size_t>(48, text.size()));
    leaves[0x80000000].eax = 0x80000004;
    for (uint32_t i = 0; i < 3; ++i) {
      platform::CpuidRegisters r;
      std::memcpy(&r.eax, bytes + i * 16, 4);
      std::memcpy(&r.ebx, bytes + i * 16 + 4, 4);
      std::memcpy(&r.ecx, bytes + i * 16 + 8, 4);
      std::memcpy(&r.edx, bytes + i * 16 + 12, 4);
      leaves[0x80000002 + i] = r;
    }
    return *this;
  }
  platform::CpuidFunction Function() const {
    // The map is captured by copy, so changing leaves after calling Function is not seen;
    // VtSupportFromCpuid below calls Function again after each change.
    return [leaves = leaves](uint32_t leaf) {
      const auto it = leaves.find(leaf);
      return it == leaves.end() ? platform::CpuidRegisters{} : it->second;
    };
  }
};

}  // namespace

TEST(CpuInfoTest, VendorCodes) {
  EXPECT_EQ(sysinfo::CpuVendorCode(FakeCpu::Vendor("GenuineIntel").Function()), sysinfo::kCpuVendorIntel);
  EXPECT_EQ(sysinfo::CpuVendorCode(FakeCpu::Vendor("AuthenticAMD").Function()), sysinfo::kCpuVendorAmd);
  EXPECT_EQ(sysinfo::CpuVendorCode(FakeCpu::Vendor("HygonGenuine").Function()), sysinfo::kCpuVendorOther);
  EXPECT_EQ(sysinfo::CpuVendorCode(FakeCpu::Vendor("GenuineIntel", 0).Function()), sysinfo::kCpuVendorUnknown);
}

TEST(CpuInfoTest, Brand_UpToFirstZeroNothingTrimmed) {
  // The brand is copied up to the first zero with blanks kept. 48 non-zero bytes give all 48, and
  // without the extended leaves the brand is empty.
  EXPECT_EQ(sysinfo::CpuBrand(FakeCpu::Vendor("GenuineIntel").Brand("  Intel(R) Core(TM) i7  ").Function()),
            "  Intel(R) Core(TM) i7  ");
  const std::string full(48, 'x');  // no zero inside the 48 bytes
  EXPECT_EQ(sysinfo::CpuBrand(FakeCpu::Vendor("GenuineIntel").Brand(full).Function()), full);
  EXPECT_EQ(sysinfo::CpuBrand(FakeCpu::Vendor("GenuineIntel").Function()), "");  // no extended leaves
}

TEST(CpuInfoTest, RealProcessorAnswers) {
  int vendor = -5;
  std::string brand = "prefix:";
  // brand is appended to, not replaced: the prefix stays in front.
  GetCpuInfo(vendor, brand);
  EXPECT_GE(vendor, 0);
  EXPECT_LE(vendor, 3);
  EXPECT_EQ(brand.rfind("prefix:", 0), 0u);
}

TEST(SystemRulesTest, HypervisorStateFromOutput) {
  struct Case {
    const char* output;
    int state;
  };
  // As the cases show, FALSE present gives 0 even with TRUE also there, and TRUE alone gives 1.
  // The match is case sensitive, so "true" gives -1 like empty or error output.
  const Case cases[] = {
      {"HypervisorPresent  \r\r\nTRUE               \r\r\n\r\r\n", 1},
      {"HypervisorPresent  \r\r\nFALSE              \r\r\n\r\r\n", 0},
      {"FALSE TRUE", 0},
      {"TRUE FALSE", 0},
      {"true", -1},
      {"", -1},
      {"ERROR:\r\r\nDescription = Invalid query", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(sysinfo::HypervisorStateFromOutput(c.output), c.state) << c.output;
}

TEST(SystemRulesTest, BaseBoardVendorFromOutput) {
  // All blanks, CR and LF are removed, then the header word; "ASUSTeK COMPUTER INC." loses its
  // spaces too.
  EXPECT_EQ(sysinfo::BaseBoardVendorFromOutput("Manufacturer          \r\r\nASUSTeK COMPUTER INC.  \r\r\n\r\r\n"),
            "ASUSTeKCOMPUTERINC.");
  EXPECT_EQ(sysinfo::BaseBoardVendorFromOutput(""), "");
  // "Manufacturer" goes only after the blanks are gone, so a split word is joined first.
  EXPECT_EQ(sysinfo::BaseBoardVendorFromOutput("Manu facturer X"), "X");
}

TEST(SystemRulesTest, VtSupportFromCpuid) {
  FakeCpu intel = FakeCpu::Vendor("GenuineIntel");
  // With a vendor that maps to kCpuVendorIntel, bit 5 of leaf 1 ECX decides, and all other bits
  // set without it give 0.
  intel.leaves[1].ecx = 1u << 5;
  EXPECT_EQ(sysinfo::VtSupportFromCpuid(intel.Function()), 1);
  intel.leaves[1].ecx = ~(1u << 5);
  EXPECT_EQ(sysinfo::VtSupportFromCpuid(intel.Function()), 0);
  FakeCpu amd = FakeCpu::Vendor("AuthenticAMD");
  // For kCpuVendorAmd, bit 2 of ECX in leaf 0x80000001 decides. A vendor of neither kind gives -1.
  amd.leaves[0x80000001].ecx = 1u << 2;
  amd.leaves[1].ecx = 1u << 5;  // Intel's bit means nothing here
  EXPECT_EQ(sysinfo::VtSupportFromCpuid(amd.Function()), 1);
  amd.leaves[0x80000001].ecx = 0;
  EXPECT_EQ(sysinfo::VtSupportFromCpuid(amd.Function()), 0);
  EXPECT_EQ(sysinfo::VtSupportFromCpuid(FakeCpu::Vendor("CentaurHauls").Function()), -1);
}

TEST(SystemRulesTest, VtStateFrom) {
  struct Case {
    int hyperv, supported;
    bool firmware;
    int state;
  };
  // A running hypervisor gives 1 whatever the rest. Otherwise a supported processor takes the
  // firmware flag (1 or 0), an unsupported one gives 0, and an unknown one gives -1.
  const Case cases[] = {
      {1, 0, false, 1}, {1, -1, false, 1}, {0, -1, true, -1}, {-1, -1, true, -1},
      {0, 1, true, 1},  {-1, 1, true, 1},  {0, 1, false, 0},  {0, 0, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sysinfo::VtStateFrom(c.hyperv, c.supported, c.firmware), c.state)
        << c.hyperv << "," << c.supported << "," << c.firmware;
  }
}

TEST(SystemRulesTest, VersionAndArchitectureTexts) {
  // Only the low 16 bits of the build count: 0x4A65 is 19045, and the high 0xF000 is dropped.
  EXPECT_EQ(sysinfo::FormatSystemVersion(10, 0, 0xF0004A65), "10.0.19045");
  EXPECT_EQ(sysinfo::FormatSystemVersion(6, 1, 7601), "6.1.7601");
  // Numbers without a name, such as 7 or 0xFFFF, read "Unknown".
  const std::pair<uint16_t, const char*> arch[] = {
      {0, "x86"}, {5, "ARM"}, {6, "IA64"}, {9, "x64"}, {12, "ARM64"}, {7, "Unknown"}, {0xFFFF, "Unknown"}};
  for (const auto& [n, name] : arch) EXPECT_EQ(sysinfo::ArchitectureName(n), name);
  // Machine names map to those same numbers; riscv64 and i786 are not listed names and give
  // 0xFFFF.
  const std::pair<const char*, uint16_t> machines[] = {
      {"x86_64", 9}, {"i686", 0}, {"i386", 0}, {"aarch64", 12}, {"armv7l", 5}, {"ia64", 6},
      {"riscv64", 0xFFFF}, {"i786", 0xFFFF}};
  for (const auto& [m, n] : machines) EXPECT_EQ(platform::ArchitectureFromMachineName(m), n) << m;
}

TEST(SystemRulesTest, ParseKernelRelease) {
  // Reads major.minor and an optional build from the leading numbers. Text after the build, such
  // as "-18-amd64", is ignored and a missing build is 0. With fewer than two numbers there is no
  // result.
  auto v = platform::ParseKernelRelease("6.1.0-18-amd64");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 6u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->build, 0u);
  v = platform::ParseKernelRelease("6.18.44-fc-v1607");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->build, 44u);
  v = platform::ParseKernelRelease("5.4");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->build, 0u);
  EXPECT_FALSE(platform::ParseKernelRelease("linux"));
  EXPECT_FALSE(platform::ParseKernelRelease("6"));
}

TEST(SystemRulesTest, KernelSixOneIsNotWindowsSixOne) {
  // IsWindows61 is false on this host whatever kernel release it reports.
  EXPECT_FALSE(IsWindows61());
}

class SystemFactsTest : public ProbeTest {
 protected:
  SystemProbes Probes(FakeCpu cpu, std::string wmic_hyperv, bool firmware) {
    SystemProbes p;
    p.cpuid = cpu.Function();
    p.virt_firmware_enabled = [firmware] { return firmware; };
    // Four arguments ending in HypervisorPresent get wmic_hyperv; every other query gets the board
    // text. Each call is counted.
    p.run_wmic = [this, wmic_hyperv](const std::vector<std::string>& args) {
      ++wmic_runs_;
      if (args.size() == 4 && args[3] == "HypervisorPresent") return wmic_hyperv;
      return std::string("Manufacturer  \r\r\nMicro Star Inc  \r\r\n");
    };
    p.os_version = [] { return platform::OsVersionNumbers{10, 0, 22631}; };
    p.architecture = [] { return platform::PROCESSOR_ARCHITECTURE_AMD64; };
    return p;
  }
  std::optional<uint64_t> Stored(const wchar_t* name) {
    return env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, name);
  }
  // Atomic because threads in WmicRunsOncePerQuery call run_wmic at the same time.
  std::atomic<int> wmic_runs_{0};
};

TEST_F(SystemFactsTest, HypervisorRunning_VtUsableWhateverTheProcessorSays) {
  // TRUE from wmic makes VT usable (1) even for a vendor that gives -1 and with firmware off; both
  // states are stored.
  SystemFacts facts(Probes(FakeCpu::Vendor("CentaurHauls"), "HypervisorPresent\r\r\nTRUE\r\r\n", false));
  EXPECT_EQ(facts.GetHyperVState(), 1);
  EXPECT_EQ(facts.GetVtState(), 1);
  facts.SaveVirtualizationState();
  EXPECT_EQ(Stored(L"HyperVState"), 1u);
  EXPECT_EQ(Stored(L"VtState"), 1u);
}

TEST_F(SystemFactsTest, AmdWithSvmOffInFirmware_VtZero) {
  FakeCpu amd = FakeCpu::Vendor("AuthenticAMD");
  amd.leaves[0x80000001].ecx = 1u << 2;
  // SVM is supported but the firmware flag is false, so VtState is 0, and zeros are written, not
  // skipped.
  SystemFacts facts(Probes(amd, "HypervisorPresent\r\r\nFALSE\r\r\n", false));
  EXPECT_EQ(facts.IsVtSupported(), 1);
  EXPECT_EQ(facts.GetVtState(), 0);
  facts.SaveVirtualizationState();
  EXPECT_EQ(Stored(L"HyperVState"), 0u);
  EXPECT_EQ(Stored(L"VtState"), 0u);
}

TEST_F(SystemFactsTest, ThirdVendorWithoutHypervisor_NothingWritten) {
  // Empty wmic output and an unknown vendor give -1 for both states, and -1 is not written.
  SystemFacts facts(Probes(FakeCpu::Vendor("CentaurHauls"), "", true));
  EXPECT_EQ(facts.GetHyperVState(), -1);
  EXPECT_EQ(facts.GetVtState(), -1);
  facts.SaveVirtualizationState();
  EXPECT_FALSE(Stored(L"HyperVState"));
  EXPECT_FALSE(Stored(L"VtState"));
}

TEST_F(SystemFactsTest, WmicRunsOncePerQueryAndConcurrentCallersAgree) {
  // Eight threads ask for the hypervisor state and board vendor at once. Exactly two wmic runs,
  // one per query, show the answers are computed once and shared. The board text loses its blanks,
  // giving MicroStarInc.
  SystemFacts facts(Probes(FakeCpu::Vendor("GenuineIntel"), "TRUE", true));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (facts.GetHyperVState() != 1) ++mismatches;
      if (facts.GetBaseBoardVendor() != "MicroStarInc") ++mismatches;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(wmic_runs_, 2);
  EXPECT_EQ(facts.GetSystemVersion(), "10.0.22631");
  EXPECT_EQ(facts.GetArchitecture(), "x64");
}

TEST_F(SystemFactsTest, DeniedRegistryWrite_Ignored) {
  // With writes denied, SaveVirtualizationState returns normally and nothing is stored.
  platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kProductKey, true);
  SystemFacts facts(Probes(FakeCpu::Vendor("GenuineIntel"), "TRUE", true));
  facts.SaveVirtualizationState();
  EXPECT_FALSE(Stored(L"VtState"));
}

TEST(RunAndCaptureTest, CapturesStdoutAndStderrOfAProgram) {
  // stdout and stderr come back in one string, in the order written, and a last line without LF is
  // kept.
  const std::string out = RunAndCapture("/bin/sh", {"-c", "printf 'one\\n'; printf 'two\\n' >&2; printf three"});
  EXPECT_EQ(out, "one\ntwo\nthree");
}

TEST(RunAndCaptureTest, ArgumentsReachTheProgramUnchangedNoShell) {
  // Arguments go to the program as they are, so no variable, backquote or quote is expanded.
  const std::string out = RunAndCapture("/bin/echo", {"a b", "$HOME", "`id`;", "\"q\""});
  EXPECT_EQ(out, "a b $HOME `id`; \"q\"\n");
}

TEST(RunAndCaptureTest, MissingOrRelativeProgram_Empty) {
  // Only an absolute path is run; a missing file or the empty name gives empty output.
  EXPECT_EQ(RunAndCapture("/nonexistent/wmic", {}), "");
  EXPECT_EQ(RunAndCapture("sh", {"-c", "echo found"}), "");  // never looked up in $PATH
  EXPECT_EQ(RunAndCapture("", {}), "");
}

TEST(RunAndCaptureTest, ChildPastTheLimitIsKilledOutputKept) {
  const auto start = std::chrono::steady_clock::now();
  const std::string out =
      RunAndCapture("/bin/sh", {"-c", "echo started; exec sleep 30"}, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out, "started\n");
}

TEST(RunAndCaptureTest, LargeOutputDoesNotBlockTheChild) {
  // 300000 bytes is far more than a default Linux pipe buffer holds, so output must be drained
  // while the child runs.
  const std::string out = RunAndCapture("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x"});
  EXPECT_EQ(out.size(), 300000u);
}

TEST(WmicToolTest, AnswersBothQueriesInTheConsoleFormat) {
  const std::string hv = RunAndCapture(WMIC_BIN, {"path", "Win32_ComputerSystem", "get", "HypervisorPresent"});
  // The expected answer is the CPUID hypervisor bit, bit 31 of leaf 1 ECX.
  const bool present = (platform::Cpuid(1).ecx >> 31) & 1;
  EXPECT_EQ(sysinfo::HypervisorStateFromOutput(hv), present ? 1 : 0);
  EXPECT_EQ(hv.rfind("HypervisorPresent  \r\r\n", 0), 0u);
  EXPECT_NE(hv.find("\r\r\n\r\r\n"), std::string::npos);

  const std::string board = RunAndCapture(WMIC_BIN, {"BaseBoard", "get", "Manufacturer"});
  EXPECT_EQ(board.rfind("Manufacturer", 0), 0u);
  EXPECT_EQ(sysinfo::BaseBoardVendorFromOutput(board).find_first_of("\r\n "), std::string::npos);

  // An unrelated query has neither TRUE nor FALSE, so it gives -1.
  EXPECT_EQ(sysinfo::HypervisorStateFromOutput(RunAndCapture(WMIC_BIN, {"os", "get", "Caption"})), -1);
}

TEST(HostTest, MemoryProbesAgree) {
  const uint64_t total = platform::TotalPhysicalMemoryBytes();
  EXPECT_GT(total, 0u);
  if (const auto installed = platform::InstalledMemoryKib()) {
    // Installed memory is in KiB, hence * 1024; half the managed total is a loose lower bound.
    EXPECT_GE(*installed * 1024, total / 2);  // installed memory is at least what is managed, roughly
  }
}

/*
 * Tests the machine identifier piece by piece and then end to end. The pieces are the MD5 text
 * helpers, MAC formatting and adapter choice, adapter listing from a fake net class tree, decoding
 * of disk identity strings, and the profile text with its acceptance rules. ComputeMachineId then
 * runs against a profile file in a per-test folder. Last, GetMachineGuid must agree across
 * processes and threads. Fixtures built on ProbeTest get a new root_ for each test, so fake device
 * trees and profile files never carry over. The cross-process tests start MACHINE_GUID_CHILD with
 * chosen inputs; its marker file shows whether a child ran its own adapter source or took an
 * identifier another process had already published.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "common/sysinfo/adapter_address.h"
#include "common/sysinfo/disk_identity.h"
#include "common/sysinfo/machine_guid.h"
#include "common/sysinfo/machine_profile.h"
#include "common/utils/md5.h"
#include "platform/net/adapters.h"
#include "tests/common/sysinfo/probe_fixture.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/victim.h"

namespace fs = std::filesystem;
using sysinfo::MachineId;

namespace {

// Lower-case hex text of the MD5 of text, the form the profile stores in config2 to config4 (see
// ProfileFor and the expectations built with it).
std::string Md5Text(const std::string& text) {
  return utils::Md5::ToHexLower(utils::Md5::Of(text.data(), text.size()));
}

// The identifier ComputeMachineId should return for a given source text: the 16 raw digest bytes
// copied in order into a MachineId. For example, IdOf(kMacText) is the identifier of an address
// alone.
MachineId IdOf(const std::string& text) {
  const auto d = utils::Md5::Of(text.data(), text.size());
  MachineId id;
  std::copy(d.begin(), d.end(), id.begin());
  return id;
}

// kMacText must stay kMac as FormatMacHex writes it (two lower-case digits a byte), because the
// expected identifiers below hash this text, so change both together.
constexpr MacAddress kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
constexpr char kMacText[] = "001a2b3c4d5e";
// Only the thread test uses this address.
constexpr MacAddress kOtherMac = {0x02, 0, 0, 0, 0, 0x09};

}  // namespace

TEST(Md5HexTest, DigestAndTextOfKnownInputs) {
  uint8_t digest[16];
  // Md5Hex fills both the 16 raw bytes and a zero-terminated 32-digit text, hence 33 chars.
  char hex[33];
  Md5Hex("", digest, hex);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest[0], 0xd4);
  Md5Hex("abc", digest, hex);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(AdapterAddressTest, FormatMacHex_LowerCaseZeroPadded) {
  // Each byte gives exactly two digits, so 0x0A becomes "0a" and 0x00 becomes "00", and the result
  // is always 12 characters.
  EXPECT_EQ(FormatMacHex({0x0A, 0xB0, 0x00, 0xFF, 0x01, 0x10}), "0ab000ff0110");
}

TEST(AdapterAddressTest, ChooseAdapterAddress_Rules) {
  using platform::NetworkAdapter;
  // Every built adapter has address 02:00:00:00:00:last, so the last byte alone tells which
  // adapter was chosen.
  const auto adapter = [](uint8_t last, uint32_t type, int klass) {
    NetworkAdapter a;
    a.address = {0x02, 0, 0, 0, 0, last};
    a.if_type = type;
    a.adapter_class = klass;
    return a;
  };
  const uint32_t eth = platform::IF_TYPE_ETHERNET_CSMACD;
  const uint32_t wifi = platform::IF_TYPE_IEEE80211;
  const uint32_t ppp = platform::IF_TYPE_PPP;
  struct Case {
    const char* name;
    std::vector<NetworkAdapter> adapters;
    uint8_t expected_last;  // 0: all zero
  };
  // This adapter has the best class of all (Ethernet, class 0); it shows that an all-zero address
  // is skipped however good its class.
  NetworkAdapter zero = adapter(0, eth, 0);
  zero.address = {};
  // The rules as these cases state them: the first nonzero address is taken whatever its type. A
  // later Ethernet or PPP adapter replaces it only with a strictly lower class, and a wireless one
  // never does. In "best of several" the classes 3, 2, 0, 1 move the choice 1 to 2 to 3, and class
  // 1 does not beat 0, so 3 stays.
  const std::vector<Case> cases = {
      {"empty list", {}, 0},
      {"first taken whatever it is", {adapter(1, wifi, 3)}, 1},
      {"lower class Ethernet replaces", {adapter(1, eth, 3), adapter(2, eth, 0)}, 2},
      {"equal class keeps the first", {adapter(1, eth, 2), adapter(2, eth, 2)}, 1},
      {"wireless never replaces", {adapter(1, eth, 3), adapter(2, wifi, 1)}, 1},
      {"PPP replaces", {adapter(1, eth, 3), adapter(2, ppp, 2)}, 2},
      {"zero address is passed over", {zero, adapter(3, wifi, 3)}, 3},
      {"best of several", {adapter(1, eth, 3), adapter(2, eth, 2), adapter(3, eth, 0), adapter(4, eth, 1)}, 3},
  };
  for (const auto& c : cases) {
    const MacAddress got = sysinfo::ChooseAdapterAddress(c.adapters);
    EXPECT_EQ(got[5], c.expected_last) << c.name;
    // For the empty case the whole address must be zero, not only its last byte.
    if (c.expected_last == 0) {
      EXPECT_EQ(got, MacAddress{}) << c.name;
    }
  }
}

// Builds a fake /sys/class/net tree under root_, with bus and device folders beside it, for
// ListNetworkAdapters to read.
class NetClassTest : public ProbeTest {
 protected:
  // An interface folder like /sys/class/net/<name>.
  void AddInterface(const std::string& name, int index, int arphrd, const std::string& address,
                    const std::string& device_bus, bool wireless, bool under_virtio = false) {
    const fs::path dir = root_ / "net" / name;
    WriteFile(dir / "ifindex", fmt::format("{}\n", index));
    WriteFile(dir / "type", fmt::format("{}\n", arphrd));
    WriteFile(dir / "address", address + "\n");
    // Only the presence of a wireless subfolder marks the interface wireless; type stays 1 for
    // wlan0.
    if (wireless) fs::create_directories(dir / "wireless");
    // An interface without a bus gets no device link at all, as for veth1 and ppp0 below.
    if (device_bus.empty()) return;
    fs::create_directories(root_ / "bus" / device_bus);
    fs::path device = root_ / "devices" / (name + "_dev");
    fs::create_directories(device);
    // The device's subsystem link points at a bus folder, so the bus shows up as the link's
    // target.
    fs::create_directory_symlink(root_ / "bus" / device_bus, device / "subsystem");
    // With under_virtio, a second device sits inside the first with its subsystem on the virtio
    // bus, and the interface's device link then points at that inner device. eth0 is built this
    // way and is still expected to come out as kAdapterClassPciWired.
    if (under_virtio) {
      fs::create_directories(root_ / "bus" / "virtio");
      device = device / "virtio0";
      fs::create_directories(device);
      fs::create_directory_symlink(root_ / "bus" / "virtio", device / "subsystem");
    }
    fs::create_directory_symlink(device, dir / "device");
  }
};

TEST_F(NetClassTest, ListNetworkAdapters_TypesClassesAndOrder) {
  AddInterface("lo", 1, 772, "00:00:00:00:00:00", "", false);
  AddInterface("wlan0", 5, 1, "02:00:00:00:00:05", "pci", true);
  AddInterface("eth0", 3, 1, "02:00:00:00:00:03", "pci", false, /*under_virtio=*/true);
  AddInterface("usb0", 4, 1, "02:00:00:00:00:04", "usb", false);
  AddInterface("ppp0", 6, 512, "02:00:00:00:00:06", "", false);
  AddInterface("veth1", 2, 1, "02:00:00:00:00:02", "", false);
  // Seven interfaces go in. lo and ib0, whose address is ten bytes long, are not in the result,
  // which leaves five.
  AddInterface("ib0", 7, 32, "80:00:00:48:fe:80:00:00:00:00", "pci", false);  // not 6 bytes

  const auto adapters = platform::ListNetworkAdapters(root_ / "net");
  ASSERT_EQ(adapters.size(), 5u);
  struct Want {
    const char* name;
    uint32_t type;
    int klass;
  };
  // The expected order follows ifindex (veth1 2, eth0 3, usb0 4, wlan0 5, ppp0 6), not the order
  // of creation.
  const Want want[] = {{"veth1", platform::IF_TYPE_ETHERNET_CSMACD, platform::kAdapterClassOther},
                       {"eth0", platform::IF_TYPE_ETHERNET_CSMACD, platform::kAdapterClassPciWired},
                       {"usb0", platform::IF_TYPE_ETHERNET_CSMACD, platform::kAdapterClassOtherWired},
                       {"wlan0", platform::IF_TYPE_IEEE80211, platform::kAdapterClassWireless},
                       {"ppp0", platform::IF_TYPE_PPP, platform::kAdapterClassOther}};
  for (size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i].name, want[i].name);
    EXPECT_EQ(adapters[i].if_type, want[i].type) << want[i].name;
    EXPECT_EQ(adapters[i].adapter_class, want[i].klass) << want[i].name;
  }
  // The colon-separated text of eth0 is read back as six bytes.
  EXPECT_EQ(adapters[1].address, (MacAddress{2, 0, 0, 0, 0, 3}));
  // The PCI Ethernet adapter wins over the virtual one listed before it.
  EXPECT_EQ(sysinfo::ChooseAdapterAddress(adapters)[5], 3);
}

TEST(DiskIdentityTest, IdentifyStrings_HighByteFirstTrailingSpacesOnly) {
  platform::AtaIdentifyData data{};
  const auto put = [&](int first_word, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      // Each word holds its first character in the high byte.
      data[first_word * 2 + (i ^ 1)] = static_cast<uint8_t>(text[i]);
    }
  };
  // Leading blanks of the serial must survive; only the trailing ones are cut.
  put(10, "  S3Z9NB0K123456    ");  // 20 bytes: serial
  put(23, "FW01    ");              // 8 bytes: firmware
  std::string model = "Samsung SSD 860";
  // Padding to 40 bytes fills the whole model field, so all its padding is trailing blanks.
  model.resize(40, ' ');
  put(27, model);
  const DiskIdentity id = sysinfo::IdentifyStrings(data);
  EXPECT_EQ(id.serial, "  S3Z9NB0K123456");
  EXPECT_EQ(id.firmware, "FW01");
  EXPECT_EQ(id.model, "Samsung SSD 860");

  platform::AtaIdentifyData zeros{};
  const DiskIdentity empty = sysinfo::IdentifyStrings(zeros);
  // Only trailing blanks are trimmed, so an all-zero field yields 20 NUL characters rather than an
  // empty serial.
  EXPECT_EQ(empty.serial, std::string(20, '\0'));  // zero bytes are kept
}

TEST(DiskIdentityTest, DecodeDescriptorString_Table) {
  struct Case {
    std::optional<std::string> text;
    bool serial;
    std::string expected;
  };
  // As the cases show, the text is first read as hex pairs, with a blank counting as the digit 0.
  // A decoded byte that is neither zero nor printable makes the raw text be used instead. A
  // decoded zero ends the result, and an unpaired last digit is dropped. With serial set, each
  // character pair is swapped and an odd last character dropped. The result is trimmed of blanks
  // on both sides unless it is all blanks.
  const Case cases[] = {
      {std::nullopt, false, ""},
      {"WD-WCC4N1234567", false, "WD-WCC4N1234567"},
      {"  ABC123  ", false, "ABC123"},           // hex reading abandoned at 0xAB
      {"2020574420", false, "WD"},                 // "  WD " decoded, trimmed
      {"2020574420", true, "DW"},                  // flipped: odd last char dropped
      {"3132333", false, "123"},                   // half pair at the end dropped
      {"3132333", true, "21"},
      {"ABCDEFGHI", true, "BADCFEHG"},             // copied, flipped, odd last char gone
      {std::string("AB\x01", 3), false, ""},       // not printable: empty
      {"2020", false, "  "},                       // white space only stays
      {"00", false, ""},
      {"5a5a00414243", false, "ZZ"},               // ends at the decoded zero byte
      {"3 41", false, "0A"},                       // white space reads as the digit 0
      {" 3 1", false, "3 1"},                      // 0x03 is not printable: copied, trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sysinfo::DecodeDescriptorString(c.text, c.serial), c.expected)
        << (c.text ? *c.text : "(none)") << " serial=" << c.serial;
  }
}

// The serial is decoded with the serial flag set, and the identity is kept only when the first or
// the twentieth serial character is alphanumeric.
TEST(DiskIdentityTest, IdentityFromDescriptor_SerialFirstOrTwentiethAlnum) {
  platform::StorageDescriptorTexts texts;
  texts.model = "Model X";
  texts.revision = "1.0";
  texts.serial = "AB12";  // hex: 0xAB not printable -> copied -> flipped "BA21"
  auto id = sysinfo::IdentityFromDescriptor(texts);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->serial, "BA21");
  EXPECT_EQ(id->model, "Model X");
  EXPECT_EQ(id->firmware, "1.0");

  // "--" is not hex, flips to "--", and has no alphanumeric first character and no twentieth at
  // all, so there is no identity.
  texts.serial = "--";
  EXPECT_FALSE(sysinfo::IdentityFromDescriptor(texts));
  texts.serial = std::nullopt;
  EXPECT_FALSE(sysinfo::IdentityFromDescriptor(texts));
  // First character not alphanumeric, twentieth is (after the flip).
  texts.serial = "------------------X--";
  // The 21 characters are not hex and are copied. Swapping the pair at 18 and 19 moves 'X' to
  // index 19, and the odd 21st character is dropped, which leaves 20.
  id = sysinfo::IdentityFromDescriptor(texts);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->serial[19], 'X');
}

TEST(ProfileTest, ProfileText_ExactBytes) {
  sysinfo::ProfileInputs in;
  in.adapter_digest = std::string(32, 'a');
  in.cpu_digest = std::string(32, 'c');
  MachineId id{};
  id[0] = 0xAB;
  id[15] = 0x01;
  // config1 is the identifier in lower-case hex (0xAB gives "ab", 0x01 gives "01"). config3 is
  // empty because no disk digest is set, lines end in CRLF, and config5 is 1.
  EXPECT_EQ(sysinfo::ProfileText(id, in),
            "[Profile]\r\nconfig1=ab000000000000000000000000000001\r\nconfig2=" +
                std::string(32, 'a') + "\r\nconfig3=\r\nconfig4=" + std::string(32, 'c') +
                "\r\nconfig5=1\r\n");
}

TEST(ProfileTest, ReadProfileText_IniReaderRules) {
  // Shows the reader's rules. The section name matches ignoring case and surrounding blanks, and
  // keys in other sections are ignored. Key names match ignoring case, and values are trimmed and
  // unquoted. The first of two equal keys wins, and config1 is cut to 32 characters. config5 takes
  // the leading number of "7abc", a missing config5 reads 0, and both LF and CRLF end lines.
  const auto p = sysinfo::ReadProfileText(
      "[Other]\nconfig1=nothere\n"
      "[ profile ]\r\n"
      "  CONFIG1 = 0123456789abcdef0123456789abcdef99 \r\n"
      "config2=\"quoted\"\r\n"
      "config2=second\r\n"
      "config4=x\r\n"
      "config5=7abc\r\n");
  EXPECT_EQ(p.config1, "0123456789abcdef0123456789abcdef");  // cut to 32
  EXPECT_EQ(p.config2, "quoted");
  EXPECT_EQ(p.config3, "");
  EXPECT_EQ(p.config4, "x");
  EXPECT_EQ(p.config5, 7);
  EXPECT_EQ(sysinfo::ReadProfileText("[Profile]\nconfig1=a\n").config5, 0);
}

TEST(ProfileTest, ParseMachineIdHex_OnlyThirtyTwoHexDigits) {
  // Exactly 32 hex digits in either case pass; 31 digits, a 'g', a sign or the empty text do not.
  EXPECT_TRUE(sysinfo::ParseMachineIdHex("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(sysinfo::ParseMachineIdHex("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(sysinfo::ParseMachineIdHex("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(sysinfo::ParseMachineIdHex("+123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(sysinfo::ParseMachineIdHex(""));
}

TEST(ProfileTest, CheckStoredProfile_Table) {
  const std::string A = Md5Text("a"), D = Md5Text("d"), C = Md5Text("c"), X = Md5Text("x");
  const std::string id = "00112233445566778899aabbccddeeff";
  struct Case {
    const char* name;
    sysinfo::StoredProfile stored;
    sysinfo::ProfileInputs now;
    bool accepted;
    bool want_cpu;
  };
  // An empty digest means that source is absent now, so its has_ flag is false.
  const auto inputs = [](std::string a, std::string d, std::string c) {
    sysinfo::ProfileInputs in;
    in.has_adapter = !a.empty();
    in.has_disk = !d.empty();
    in.has_cpu = !c.empty();
    in.adapter_digest = a;
    in.disk_digest = d;
    in.cpu_digest = c;
    return in;
  };
  // As the table shows, config1 must be 32 hex digits and the processor digests must agree,
  // ignoring letter case. The number of sources present now must equal the number stored, e.g. 3
  // against 2 fails. Beyond that, the adapter or the disk digest must match. A profile with
  // config5 0 and no disk is rejected with want_cpu_brand set, while config5 0 with all three
  // digests stored is still accepted.
  const std::vector<Case> cases = {
      {"all match", {id, A, D, C, 1}, inputs(A, D, C), true, false},
      {"adapter changed, disk matches", {id, A, D, C, 1}, inputs(X, D, C), true, false},
      {"disk changed, adapter matches", {id, A, D, C, 1}, inputs(A, X, C), true, false},
      {"adapter and disk changed", {id, A, D, C, 1}, inputs(X, X, C), false, false},
      {"processor differs", {id, A, D, C, 1}, inputs(A, D, X), false, false},
      {"letter case ignored", {id, A, D, "900150983CD24FB0D6963F7D28E17F72", 1},
       inputs(A, D, "900150983cd24fb0d6963f7d28e17f72"), true, false},
      {"earlier writer without disk: brand joins", {id, A, "", C, 0}, inputs(A, "", C), false, true},
      {"disk now present (have 3, stored 2)", {id, A, "", C, 1}, inputs(A, D, C), false, false},
      {"config1 of 31", {id.substr(0, 31), A, D, C, 1}, inputs(A, D, C), false, false},
      {"config1 not hex", {std::string(32, 'z'), A, D, C, 1}, inputs(A, D, C), false, false},
      {"no brand, no disk, stored alike", {id, A, "", "", 1}, inputs(A, "", ""), true, false},
      {"earlier writer, all three stored", {id, A, D, C, 0}, inputs(A, D, C), true, false},
  };
  for (const auto& c : cases) {
    const auto check = sysinfo::CheckStoredProfile(c.stored, c.now);
    EXPECT_EQ(check.accepted, c.accepted) << c.name;
    EXPECT_EQ(check.want_cpu_brand, c.want_cpu) << c.name;
    // stored_id is only checked for accepted cases, where it must be config1 parsed back.
    if (c.accepted) {
      EXPECT_EQ(sysinfo::FormatMachineId(*check.stored_id), id) << c.name;
    }
  }
}

class ComputeIdTest : public ProbeTest {
 protected:
  // The profile file sits in a subfolder of root_ that ComputeMachineId is expected to create.
  fs::path folder() const { return root_ / "telvor"; }
  fs::path profile() const { return folder() / "GlobalMgr.db"; }
  static MachineIdInputs Inputs(const MacAddress& mac, std::optional<DiskIdentity> disk,
                                std::string brand) {
    MachineIdInputs in;
    in.mac = mac;
    in.disk = std::move(disk);
    in.cpu_brand = std::move(brand);
    return in;
  }
  void Store(const std::string& text) { WriteFile(profile(), text); }
  // Builds profile text in the same layout ProfileText writes; tail replaces the default config5=1
  // line.
  std::string ProfileFor(const std::string& id, const std::string& c2, const std::string& c3,
                         const std::string& c4, const std::string& tail = "config5=1\r\n") {
    return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + c2 + "\r\nconfig3=" + c3 +
           "\r\nconfig4=" + c4 + "\r\n" + tail;
  }
};

TEST_F(ComputeIdTest, NoProfile_AddressAndDiskOnly_ProfileWritten) {
  const DiskIdentity disk{"SER", "MODEL", "FW"};
  // The identifier is MD5 of the address text followed by serial, model and firmware. The brand is
  // left out of it, yet its digest is still written to config4.
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, disk, "Brand CPU"), folder());
  EXPECT_EQ(id, IdOf(std::string(kMacText) + "SERMODELFW"));  // the brand never without a profile
  EXPECT_EQ(ReadFile(profile()),
            ProfileFor(sysinfo::FormatMachineId(id), Md5Text(kMacText), Md5Text("SERMODELFW"),
                       Md5Text("Brand CPU")));
}

TEST_F(ComputeIdTest, NoBrandNoDisk_AddressAlone_EmptyDigests) {
  // With no disk and no brand the address alone makes the identifier, and config3 and config4 are
  // written empty.
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, ""), folder());
  EXPECT_EQ(id, IdOf(kMacText));
  EXPECT_EQ(ReadFile(profile()), ProfileFor(sysinfo::FormatMachineId(id), Md5Text(kMacText), "", ""));
}

TEST_F(ComputeIdTest, AdapterChangedDiskMatches_StoredIdKept) {
  const std::string stored = "ffeeddccbbaa99887766554433221100";
  // The adapter digest is stale, but the disk digest ("SMF") and the brand digest match, so the
  // profile is accepted.
  const std::string text = ProfileFor(stored, Md5Text("old"), Md5Text("SMF"), Md5Text("Brand"));
  Store(text);
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, DiskIdentity{"S", "M", "F"}, "Brand"), folder());
  EXPECT_EQ(sysinfo::FormatMachineId(id), stored);
  EXPECT_EQ(ReadFile(profile()), text);  // an accepted profile is left alone
}

TEST_F(ComputeIdTest, ProcessorDiffers_NewIdWritten) {
  // Only the brand digest differs, which rejects the profile. The new identifier comes from the
  // address and the disk, and the profile is rewritten with the current brand digest.
  Store(ProfileFor("ffeeddccbbaa99887766554433221100", Md5Text(kMacText), Md5Text("SMF"),
                   Md5Text("Old Brand")));
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, DiskIdentity{"S", "M", "F"}, "Brand"), folder());
  EXPECT_EQ(id, IdOf(std::string(kMacText) + "SMF"));
  EXPECT_EQ(sysinfo::ReadProfile(profile()).config1, sysinfo::FormatMachineId(id));
  EXPECT_EQ(sysinfo::ReadProfile(profile()).config4, Md5Text("Brand"));
}

TEST_F(ComputeIdTest, EarlierWriterWithoutDisk_BrandJoinsSource) {
  // This profile has no config3 and no config5 line, so config5 reads 0. With no disk now, the
  // brand joins the address as source text, and the rewritten profile carries config5=1.
  Store("[Profile]\r\nconfig1=ffeeddccbbaa99887766554433221100\r\nconfig2=" + Md5Text(kMacText) +
        "\r\nconfig4=" + Md5Text("Brand") + "\r\n");
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, "Brand"), folder());
  EXPECT_EQ(id, IdOf(std::string(kMacText) + "Brand"));
  const auto p = sysinfo::ReadProfile(profile());
  EXPECT_EQ(p.config1, sysinfo::FormatMachineId(id));
  EXPECT_EQ(p.config5, 1);
  // The next run accepts what was just written.
  EXPECT_EQ(sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, "Brand"), folder()), id);
}

TEST_F(ComputeIdTest, DiskAppearedSinceProfile_Rewritten) {
  // The stored profile has no disk digest but a disk is present now (3 sources against 2), so the
  // identifier is recomputed from address and disk and config3 is filled in.
  Store(ProfileFor("ffeeddccbbaa99887766554433221100", Md5Text(kMacText), "", Md5Text("Brand")));
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, DiskIdentity{"S", "M", "F"}, "Brand"), folder());
  EXPECT_EQ(id, IdOf(std::string(kMacText) + "SMF"));
  EXPECT_EQ(sysinfo::ReadProfile(profile()).config3, Md5Text("SMF"));
}

TEST_F(ComputeIdTest, Config1Length_ThirtyOneRejectedThirtyThreeCut) {
  const std::string c2 = Md5Text(kMacText);
  // A 31-digit config1 is rejected, so the address alone yields the identifier. The 34-character
  // one below is cut to its first 32 digits and accepted.
  Store(ProfileFor("ffeeddccbbaa9988776655443322110", c2, "", ""));
  EXPECT_EQ(sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, ""), folder()), IdOf(kMacText));

  Store(ProfileFor("ffeeddccbbaa99887766554433221100AB", c2, "", ""));
  EXPECT_EQ(sysinfo::FormatMachineId(sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, ""), folder())),
            "ffeeddccbbaa99887766554433221100");
}

TEST_F(ComputeIdTest, NonHexConfig1_RejectedAndReplaced) {
  // 32 'q' characters have the right length but are not hex, so the profile is replaced by one
  // holding the computed identifier.
  Store(ProfileFor(std::string(32, 'q'), Md5Text(kMacText), "", ""));
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, ""), folder());
  EXPECT_EQ(id, IdOf(kMacText));
  EXPECT_EQ(sysinfo::ReadProfile(profile()).config1, sysinfo::FormatMachineId(id));
}

TEST_F(ComputeIdTest, FolderCannotBeMade_IdStillComputedNothingWritten) {
  // A plain file named blocker makes blocker/... impossible to create as a folder. The identifier
  // is still returned, and opening the profile reports kProfileNoFolder.
  WriteFile(root_ / "blocker", "x");
  const MachineId id = sysinfo::ComputeMachineId(Inputs(kMac, std::nullopt, ""), root_ / "blocker" / "telvor");
  EXPECT_EQ(id, IdOf(kMacText));
  EXPECT_EQ(sysinfo::OpenProfileFile(root_ / "blocker" / "telvor").code(), sysinfo::kProfileNoFolder);
}

TEST_F(ComputeIdTest, OpenProfileFile_Codes) {
  // The first open creates folder and file (kProfileCreated); after Close a second open finds it
  // (kProfileExisted).
  auto created = sysinfo::OpenProfileFile(folder());
  EXPECT_TRUE(created.valid());
  EXPECT_EQ(created.code(), sysinfo::kProfileCreated);
  created.Close();
  auto existed = sysinfo::OpenProfileFile(folder());
  EXPECT_EQ(existed.code(), sysinfo::kProfileExisted);
  // A folder where the file should be cannot be opened as the profile.
  fs::remove(profile());
  // A directory at the profile's name gives an invalid handle and kProfileOpenFailed.
  fs::create_directories(profile());
  auto failed = sysinfo::OpenProfileFile(folder());
  EXPECT_FALSE(failed.valid());
  EXPECT_EQ(failed.code(), sysinfo::kProfileOpenFailed);
}

TEST_F(ComputeIdTest, OpenProfileFile_LinkAtItsNameIsNeverOpened) {
  fs::create_directories(root_ / "outside");
  const test_support::Victim victim(root_ / "outside");
  fs::create_directories(folder());
  // A symlink at the profile's name is refused both when its target exists and when it points at a
  // path not yet there. The missing target must not be created, and the existing file must stay as
  // Victim recorded it.
  for (const fs::path& target : {victim.file(), root_ / "outside" / "not_yet"}) {
    fs::remove(profile());
    fs::create_symlink(target, profile());
    auto refused = sysinfo::OpenProfileFile(folder());
    EXPECT_FALSE(refused.valid()) << target;
    EXPECT_EQ(refused.code(), sysinfo::kProfileOpenFailed) << target;
  }
  EXPECT_FALSE(fs::exists(root_ / "outside" / "not_yet"));
  EXPECT_TRUE(victim.Untouched());
}

TEST_F(ComputeIdTest, WriteProfile_LeavesNoTemporaryFiles) {
  fs::create_directories(folder());
  ASSERT_TRUE(sysinfo::WriteProfile(profile(), MachineId{}, sysinfo::ProfileInputs{}));
  size_t files = 0;
  // Counts every entry in the folder, so any leftover temporary file beside the profile would make
  // this more than 1.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder())) ++files;
  EXPECT_EQ(files, 1u);
  // A missing parent folder makes WriteProfile return false.
  EXPECT_FALSE(sysinfo::WriteProfile(root_ / "missing" / "GlobalMgr.db", MachineId{}, {}));
}

TEST(MachineIdSectionTest, NamePerExecutable) {
  // The name depends on the full executable path: the same path gives the same name, another
  // folder another name, and every name starts with Global\KJGuid_.
  const auto a = sysinfo::MachineIdSectionName("/opt/a/MirolanInstaller.exe");
  EXPECT_EQ(a, sysinfo::MachineIdSectionName("/opt/a/MirolanInstaller.exe"));
  EXPECT_NE(a, sysinfo::MachineIdSectionName("/opt/b/MirolanInstaller.exe"));
  EXPECT_EQ(a.rfind(L"Global\\KJGuid_", 0), 0u);
}

// Cross-process: children of one executable share the section of the machine root.
class CrossProcessIdTest : public ProbeTest {
 protected:
  // Polls every 10 ms until the limit. It asks for a non-empty file because the child creates the
  // marker and only then writes its pid into it.
  bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(path) && fs::file_size(path) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Matches the child's five-argument command line; linger_ms 0 makes it exit right after
  // printing.
  std::vector<std::string> Args(const std::string& mac, const std::string& brand,
                                const fs::path& marker, int sleep_ms, int linger_ms = 0) {
    return {MACHINE_GUID_CHILD, mac, brand, marker.string(), std::to_string(sleep_ms),
            std::to_string(linger_ms)};
  }
};

TEST_F(CrossProcessIdTest, SecondProcessTakesFirstsIdWithoutComputing) {
  test_support::ChildProcess first;
  // The first child creates marker_a and then sleeps 1500 ms inside its adapter source, so it is
  // mid-computation when the second starts.
  ASSERT_TRUE(first.Start(Args("001a2b3c4d5e", "", root_ / "marker_a", 1500)));
  ASSERT_TRUE(WaitForFile(root_ / "marker_a", std::chrono::seconds(10)));
  test_support::ChildProcess second;  // other inputs: it would compute another identifier
  // The second child must print the first's identifier and never create marker_b, which shows that
  // its own adapter source never ran.
  ASSERT_TRUE(second.Start(Args("020000000009", "", root_ / "marker_b", 0)));
  const auto a = first.ReadLine(std::chrono::seconds(20));
  const auto b = second.ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, sysinfo::FormatMachineId(IdOf("001a2b3c4d5e")));
  EXPECT_EQ(*b, *a);
  EXPECT_FALSE(fs::exists(root_ / "marker_b"));
}

TEST_F(CrossProcessIdTest, ProcessDyingWhileComputing_DoesNotHangOthers) {
  test_support::ChildProcess first;
  // The first child would sleep 600000 ms in its adapter source and is killed instead; the second
  // must then compute its own identifier rather than wait for ever.
  ASSERT_TRUE(first.Start(Args("001a2b3c4d5e", "", root_ / "marker_a", 600000)));
  ASSERT_TRUE(WaitForFile(root_ / "marker_a", std::chrono::seconds(10)));
  test_support::ChildProcess second;
  // It stays a while after answering, so the section outlives it for the third process.
  ASSERT_TRUE(second.Start(Args("020000000009", "", root_ / "marker_b", 0, 3000)));
  // Gives the second child time to start before the first is killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  const auto b = second.ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, sysinfo::FormatMachineId(IdOf("020000000009")));
  EXPECT_TRUE(fs::exists(root_ / "marker_b"));
  // A third process now finds the identifier ready.
  test_support::ChildProcess third;
  // The third child is expected to print the second's identifier without running its adapter
  // source (no marker_c).
  ASSERT_TRUE(third.Start(Args("030000000003", "", root_ / "marker_c", 0)));
  const auto c = third.ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, *b);
  EXPECT_FALSE(fs::exists(root_ / "marker_c"));
}

TEST_F(ProbeTest, GetMachineGuid_ConcurrentFirstCallersAgreeOnLowerHex) {
  MachineIdSources sources;
  sources.mac = [] { return kOtherMac; };
  sources.disk = [] { return std::optional<DiskIdentity>(); };
  sources.cpu_brand = [] { return std::string(); };
  SetMachineIdSources(sources);
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // Eight threads make the first call at the same moment; every one must see the same 32
  // lower-case hex digits.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = GetMachineGuid(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  ASSERT_EQ(seen[0].size(), 32u);
  EXPECT_EQ(seen[0].find_first_not_of("0123456789abcdef"), std::string::npos);
  // Installs an empty set of sources in place of the lambdas above.
  SetMachineIdSources({});
}

/*
 * Reads the serial, model and firmware texts of the first physical drive that answers, trying four
 * kinds of query in a fixed order. Each Read*DriveId gives TryDrives a lambda that asks one
 * platform query for a drive name. The lambda turns the answer into a DiskIdentity, through
 * IdentifyStrings for raw IDENTIFY data or IdentityFromDescriptor for descriptor texts. TryDrives
 * writes the three out texts only on success, so a failed method leaves them as they were and
 * ReadDiskIdentity can pass the same record to the next method.
 */
#include "common/sysinfo/disk_identity.h"

#include <functional>

namespace {

// Drive numbers 0 to 15 are tried; higher numbers are never asked.
constexpr int kDriveCount = 16;

bool IsPrint(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Each 16-bit word sits low byte first at bytes 2w and 2w+1, so the high byte (2w+1) is taken
// first: a word stored as 'B','A' reads "AB". Words 10..19 give 20 characters.
std::string WordsText(const platform::AtaIdentifyData& data, int first_word, int last_word) {
  std::string text;
  for (int w = first_word; w <= last_word; ++w) {
    text.push_back(static_cast<char>(data[static_cast<size_t>(w) * 2 + 1]));
    text.push_back(static_cast<char>(data[static_cast<size_t>(w) * 2]));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Tries `query` on drives 0..15; the first accepted answer fills the three texts.
bool TryDrives(const std::function<std::optional<DiskIdentity>(const std::string&)>& query,
               std::string& serial, std::string& model, std::string& firmware) {
  for (int n = 0; n < kDriveCount; ++n) {
    const auto name = platform::PhysicalDriveName(n);
    // A number with no drive name ends the scan with failure, and later numbers are not tried.
    if (!name) return false;
    if (auto identity = query(*name)) {
      serial = std::move(identity->serial);
      model = std::move(identity->model);
      firmware = std::move(identity->firmware);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace sysinfo {

DiskIdentity IdentifyStrings(const platform::AtaIdentifyData& data) {
  DiskIdentity id;
  id.serial = WordsText(data, 10, 19);
  id.firmware = WordsText(data, 23, 26);
  id.model = WordsText(data, 27, 46);
  return id;
}

std::string DecodeDescriptorString(const std::optional<std::string>& text, bool is_serial) {
  if (!text) return {};
  const std::string& s = *text;
  std::string out;
  bool ok = true;
  unsigned char byte = 0;
  int nibbles = 0;
  for (char raw : s) {
    unsigned char c = static_cast<unsigned char>(raw);
    if (c == 0) break;  // the descriptor's text ends at its terminator
    // White space thus stands for the digit 0, so the pair " 9" is read as "09".
    if (IsSpace(c)) c = '0';
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) {
      ok = false;
      break;
    }
    // Two digits make one byte, high digit first: "4142" gives 0x41 then 0x42, that is "AB".
    byte = static_cast<unsigned char>((byte << 4) | digit);
    if (++nibbles == 2) {
      // A zero byte is kept here and cuts the text further down. Any other byte outside 0x20..0x7E
      // ends the hexadecimal reading.
      if (byte != 0 && !IsPrint(byte)) {
        ok = false;
        break;
      }
      out.push_back(static_cast<char>(byte));
      byte = 0;
      nibbles = 0;
    }
  }
  // Fallback: the raw text is used unchanged up to its terminator, but a single byte outside
  // 0x20..0x7E empties it. For example, "WD-123" stops the hexadecimal reading at 'W' and is kept
  // as it is.
  if (!ok) {
    out.clear();
    for (char raw : s) {
      const unsigned char c = static_cast<unsigned char>(raw);
      if (c == 0) break;
      if (!IsPrint(c)) {
        out.clear();
        break;
      }
      out.push_back(raw);
    }
  }
  if (is_serial) {
    // Example: a decoded "ABC" becomes "ABC\0", is swapped to "BA\0C", and the cut at the zero
    // below leaves "BA".
    if (out.size() % 2 != 0) out.push_back('\0');  // the terminator takes the odd last place
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  }
  // The first zero byte may come from a decoded "00" pair or from the terminator added to a
  // serial.
  const size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  size_t begin = 0;
  while (begin < out.size() && IsSpace(static_cast<unsigned char>(out[begin]))) ++begin;
  if (begin == out.size()) return out;  // white space only stays as it is
  size_t end = out.size();
  while (end > begin && IsSpace(static_cast<unsigned char>(out[end - 1]))) --end;
  return out.substr(begin, end - begin);
}

std::optional<DiskIdentity> IdentityFromDescriptor(const platform::StorageDescriptorTexts& texts) {
  DiskIdentity id;
  id.serial = DecodeDescriptorString(texts.serial, true);
  id.model = DecodeDescriptorString(texts.model, false);
  id.firmware = DecodeDescriptorString(texts.revision, false);
  const auto alnum_at = [&](size_t i) {
    return i < id.serial.size() && IsAlnum(static_cast<unsigned char>(id.serial[i]));
  };
  // An empty serial fails both tests. Index 19 counts only when the serial has at least 20
  // characters.
  if (!alnum_at(0) && !alnum_at(19)) return std::nullopt;
  return id;
}

}  // namespace sysinfo

bool ReadIdeDriveId(std::string& serial, std::string& model, std::string& firmware) {
  return TryDrives(
      [](const std::string& name) -> std::optional<DiskIdentity> {
        const auto data = platform::AtaIdentifyFromKernel(name);
        if (!data) return std::nullopt;
        return sysinfo::IdentifyStrings(*data);
      },
      serial, model, firmware);
}

bool ReadScsiDriveId(std::string& serial, std::string& model, std::string& firmware) {
  return TryDrives(
      [](const std::string& name) -> std::optional<DiskIdentity> {
        const auto data = platform::AtaIdentifyThroughScsi(name);
        // Byte 54 is the low byte of word 27, the first model word. A zero there rejects this
        // drive, and the next number is tried.
        if (!data || (*data)[54] == 0) return std::nullopt;
        return sysinfo::IdentifyStrings(*data);
      },
      serial, model, firmware);
}

bool ReadStorageDescriptorId(std::string& serial, std::string& model, std::string& firmware) {
  return TryDrives(
      [](const std::string& name) -> std::optional<DiskIdentity> {
        const auto texts = platform::ReadStorageDescriptor(name);
        if (!texts) return std::nullopt;
        return sysinfo::IdentityFromDescriptor(*texts);
      },
      serial, model, firmware);
}

bool ReadSmartDriveId(std::string& serial, std::string& model, std::string& firmware) {
  return TryDrives(
      [](const std::string& name) -> std::optional<DiskIdentity> {
        const auto data = platform::AtaIdentifyByDriveCommand(name);
        if (!data) return std::nullopt;
        return sysinfo::IdentifyStrings(*data);
      },
      serial, model, firmware);
}

std::optional<DiskIdentity> ReadDiskIdentity() {
  DiskIdentity id;
  // The || chain stops at the first success, so a later method runs only when every earlier one
  // found no drive.
  if (ReadIdeDriveId(id.serial, id.model, id.firmware) ||
      ReadScsiDriveId(id.serial, id.model, id.firmware) ||
      ReadStorageDescriptorId(id.serial, id.model, id.firmware) ||
      ReadSmartDriveId(id.serial, id.model, id.firmware)) {
    return id;
  }
  return std::nullopt;
}

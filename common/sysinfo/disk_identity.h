// The disk identity that goes into the machine identifier: serial, model and firmware revision
// of the first physical drive (numbers 0 to 15) that one of four methods can read, and the
// rules that turn the raw answers into those three texts.
//
// The methods ask the platform's disk queries (platform/disk_identity/disk_identity.h):
//  - ReadIdeDriveId: the IDENTIFY data the kernel keeps for an ATA disk;
//  - ReadScsiDriveId: IDENTIFY sent through the SCSI layer; counts only when the model's first
//    byte (byte 54 of the data) is not zero;
//  - ReadStorageDescriptorId: the device descriptor texts; counts when the decoded serial's
//    first or twentieth character is a letter or digit;
//  - ReadSmartDriveId: IDENTIFY sent as a drive command.
// Each tries the drives in number order and stops at the first success. No state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/disk_identity/disk_identity.h"

struct DiskIdentity {
  std::string serial;
  std::string model;
  std::string firmware;
};

bool ReadIdeDriveId(std::string& serial, std::string& model, std::string& firmware);
bool ReadScsiDriveId(std::string& serial, std::string& model, std::string& firmware);
bool ReadStorageDescriptorId(std::string& serial, std::string& model, std::string& firmware);
bool ReadSmartDriveId(std::string& serial, std::string& model, std::string& firmware);

// The four methods in order; the first success, or nullopt.
std::optional<DiskIdentity> ReadDiskIdentity();

namespace sysinfo {

// IDENTIFY strings: serial = words 10..19, firmware = words 23..26, model = words 27..46; each
// word gives its high byte, then its low byte; every byte is kept (zero bytes too), then
// trailing spaces are removed (leading ones kept).
DiskIdentity IdentifyStrings(const platform::AtaIdentifyData& data);

// A descriptor text: first read as pairs of hexadecimal digits (case ignored, white space
// counts as 0); a character that is not a hexadecimal digit, or a decoded byte that is neither
// 0 nor printable, abandons that reading and the text is taken as it is (empty when it holds a
// character that is not printable); a text that ends inside the reading gives the bytes
// decoded so far (a half pair is dropped). A serial then has adjacent characters swapped
// pairwise (an odd last character is swapped with the terminator, so it goes). The result ends
// at its first zero byte; leading and trailing white space is removed, unless the text is
// white space only, which is kept as it is. nullopt (no text) gives the empty string.
std::string DecodeDescriptorString(const std::optional<std::string>& text, bool is_serial);

// Whether descriptor texts make an identity: the decoded serial's first or twentieth
// character is an ASCII letter or digit.
std::optional<DiskIdentity> IdentityFromDescriptor(const platform::StorageDescriptorTexts& texts);

}  // namespace sysinfo

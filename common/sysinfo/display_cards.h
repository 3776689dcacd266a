// The display adapters of the "dxdiag" report and the pure rules over them: the report parser,
// the vendor class of an OpenGL vendor and renderer, and the choice of the adapter that serves
// OpenGL and of a second adapter. No state; any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DisplayCard {
  std::string card_name;
  std::string manufacturer;
  std::string driver_version;
  std::string driver_date;
};

// "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN" for vendor + " " + renderer.
std::string ClassifyGraphicsVendor(std::string_view vendor, std::string_view renderer);

namespace sysinfo {

// Reads a report: lines end at "\n" (a CR before it is dropped, as a text-mode stream drops
// it; a last line without "\n" is not looked at); nothing counts before a line containing
// "Display Devices"; "Card name:" opens a card, "Manufacturer:" and "Driver Version:" fill it,
// "Driver Date/Size:" (cut before its first ",") closes and appends it; "Sound Devices" ends
// the reading. Tests ignore letter case; a value is the text after the line's first ":",
// untrimmed. The four texts carry over from card to card. Texts that are not valid UTF-8
// have their bad bytes replaced (U+FFFD).
std::vector<DisplayCard> ParseDxdiagReport(std::istream& in);

// The result of matching an adapter list against the OpenGL vendor.
struct CardMatch {
  std::optional<DisplayCard> opengl_card;  // the first card naming the vendor's keyword
  std::optional<DisplayCard> second_card;  // set when the list holds two or more cards
};
// Nullopt when the vendor holds none of the keywords "NVIDIA", "AMD", "Intel", "Qualcomm",
// "Microsoft" (letter case ignored, first in that order wins).
std::optional<CardMatch> MatchDisplayCards(std::string_view opengl_vendor,
                                           const std::vector<DisplayCard>& cards);

// GL_VERSION up to its first space.
std::string ShortGlVersion(std::string_view version);

// Runs `program` (an absolute path) "/t" `report` and parses the report. Empty when the program
// is not given by absolute path or does not start,
// exits with another code than 0, outlives `limit` (it is then killed) or `stop` turns true,
// or when the report cannot be read. The report file stays.
std::vector<DisplayCard> RunDxdiag(const std::filesystem::path& program,
                                   const std::filesystem::path& report,
                                   std::chrono::milliseconds limit, const std::atomic<bool>& stop);

}  // namespace sysinfo

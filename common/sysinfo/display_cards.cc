/*
 * Finds the display adapters listed in a dxdiag text report and relates them to the OpenGL vendor
 * string. RunDxdiag runs the tool with "/t" and waits within a time limit, then hands the written
 * report to ParseDxdiagReport. MatchDisplayCards and ClassifyGraphicsVendor work only on strings
 * and keep no state.
 */
#include "common/sysinfo/display_cards.h"

#include <signal.h>

#include <chrono>
#include <fstream>

#include "common/utils/text.h"
#include "platform/process/process.h"

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A line without ':' gives an empty value. Otherwise the space after the colon stays, so "Card
// name: X" gives " X". The wide round trip replaces invalid UTF-8.
std::string ValueOf(const std::string& line) {
  const size_t colon = line.find(':');
  const std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
  return utils::WideToUtf8(utils::Utf8ToWide(value));
}

constexpr std::string_view kKeywords[] = {"NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft"};

}  // namespace

// The tests run in this order and the first hit wins, so a text holding both "NVIDIA" and "Intel"
// gives "NVIDIA". Only the "Microsoft" test ignores letter case.
std::string ClassifyGraphicsVendor(std::string_view vendor, std::string_view renderer) {
  const std::string text = std::string(vendor) + " " + std::string(renderer);
  if (Contains(text, "NVIDIA")) return "NVIDIA";
  if (Contains(text, "AMD") || Contains(text, "ATI") || Contains(text, "Radeon")) return "AMD";
  if (Contains(text, "Intel")) return "Intel";
  if (Contains(text, "Qualcomm")) return "Qualcomm";
  if (utils::ContainsNoCase(text, "Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

namespace sysinfo {

std::vector<DisplayCard> ParseDxdiagReport(std::istream& in) {
  std::vector<DisplayCard> cards;
  DisplayCard card;
  // open is true from a card name until that card's Driver Date/Size line; field lines seen
  // outside that span are ignored.
  bool open = false;
  bool started = false;
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a last line without its "\n"
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!started) {
      started = utils::ContainsNoCase(line, "Display Devices");
      continue;
    }
    // This test comes first, so a line holding "Card name:" is never read as one of the other
    // fields.
    if (utils::ContainsNoCase(line, "Card name:")) {
      card.card_name = ValueOf(line);
      open = true;
    } else if (utils::ContainsNoCase(line, "Manufacturer:")) {
      if (open) card.manufacturer = ValueOf(line);
    } else if (utils::ContainsNoCase(line, "Driver Version:")) {
      if (open) card.driver_version = ValueOf(line);
    } else if (utils::ContainsNoCase(line, "Driver Date/Size:")) {
      if (open) {
        const std::string value = ValueOf(line);
        card.driver_date = value.substr(0, value.find(','));
        cards.push_back(card);
        open = false;
      }
    } else if (utils::ContainsNoCase(line, "Sound Devices")) {
      break;
    }
  }
  return cards;
}

std::optional<CardMatch> MatchDisplayCards(std::string_view opengl_vendor,
                                           const std::vector<DisplayCard>& cards) {
  std::string_view keyword;
  for (std::string_view k : kKeywords) {
    if (utils::ContainsNoCase(opengl_vendor, k)) {
      keyword = k;
      break;
    }
  }
  if (keyword.empty()) return std::nullopt;
  CardMatch match;
  // cards.size() marks that no card matched; in that case the second card below is cards[0].
  size_t matched = cards.size();
  for (size_t i = 0; i < cards.size(); ++i) {
    if (utils::ContainsNoCase(cards[i].card_name, keyword) ||
        utils::ContainsNoCase(cards[i].manufacturer, keyword)) {
      matched = i;
      match.opengl_card = cards[i];
      break;
    }
  }
  // Example: with cards A, B and C and the match at C (index 2), the second card is A; with the
  // match at A, it is B.
  if (cards.size() >= 2) match.second_card = matched == 0 ? cards[1] : cards[0];
  return match;
}

std::string ShortGlVersion(std::string_view version) {
  return std::string(version.substr(0, version.find(' ')));
}

std::vector<DisplayCard> RunDxdiag(const std::filesystem::path& program,
                                   const std::filesystem::path& report,
                                   std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
  if (!program.is_absolute()) return {};
  platform::LaunchOptions options;
  options.program = program;
  options.arguments = {"/t", report.string()};
  platform::Process child;
  if (child.Start(options) != 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 100 ms, so a set stop flag or a passed deadline is noticed within about that time.
  while (!child.Wait(std::chrono::milliseconds(100))) {
    if (stop.load() || std::chrono::steady_clock::now() >= deadline) {
      child.Kill(SIGKILL);
      // Waits for the killed child to end before returning.
      child.Wait();
      return {};
    }
  }
  if (child.ExitCode() != 0u) return {};
  // Binary mode keeps the CR bytes; the parser drops them itself.
  std::ifstream in(report, std::ios::binary);
  if (!in) return {};
  return ParseDxdiagReport(in);
}

}  // namespace sysinfo

/*
 * Reads a markdown document line by line and takes from it the fenced blocks, the command examples
 * among them, the local links of its prose and the anchors of its headings. FencedBlocks and
 * ProseLines follow fences by the same rule (any ``` line opens, a line of backticks only closes),
 * so what one takes the other skips. ScanExamples walks FencedBlocks in document order and joins
 * each output block to the sh block just before it. OutputMatches compares line lists with a
 * table, and LineMatches handles "..." within one line.
 */
#include "tests/docs/markdown_examples.h"

#include <fmt/format.h>

#include <map>

namespace doc_test {
namespace {

// A trailing '\n' adds no empty last line: "a\nb\n" gives {"a", "b"}, and "" gives no lines at
// all, so an empty output block matches only empty output.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A line of spaces only yields its whole length, so substr(IndentOf(line)) never starts past the
// end.
size_t IndentOf(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? line.size() : first;
}

bool IsFence(std::string_view line) { return line.substr(IndentOf(line)).starts_with("```"); }

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A fence that closes a block: backticks only.
bool IsClosingFence(std::string_view line) {
  // A tagged fence such as "```sh" never closes a block; a run of backticks of any length does.
  return IsFence(line) && Trimmed(line).find_first_not_of('`') == std::string::npos;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const size_t end = text.find_first_of(" \t", at);
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// The document's lines outside fenced blocks, with their numbers (from 1).
std::vector<std::pair<int, std::string_view>> ProseLines(std::string_view markdown) {
  std::vector<std::pair<int, std::string_view>> prose;
  bool in_block = false;
  int number = 0;
  for (const std::string_view line : Lines(markdown)) {
    ++number;
    // Inside a block only a closing fence counts, so a "```json" line there stays content.
    if (in_block ? IsClosingFence(line) : IsFence(line)) {
      in_block = !in_block;
      continue;
    }
    if (!in_block) prose.emplace_back(number, line);
  }
  return prose;
}

// The line with its inline code spans (`...`) taken out.
std::string WithoutCode(std::string_view line) {
  std::string kept;
  bool in_code = false;
  // An unmatched backtick drops the rest of the line.
  for (const char c : line) {
    if (c == '`') {
      in_code = !in_code;
    } else if (!in_code) {
      kept += c;
    }
  }
  return kept;
}

// Whether one output line is what one shown line says ("..." stands for any text).
bool LineMatches(std::string_view shown, std::string_view line) {
  const size_t gap = shown.find("...");
  if (gap == std::string_view::npos) return shown == line;
  const std::string_view head = shown.substr(0, gap);
  if (!line.starts_with(head)) return false;
  const std::string_view rest = shown.substr(gap + 3);
  // The shortest text for the gap first; a later "..." in `rest` may take what it needs.
  for (size_t from = head.size(); from <= line.size(); ++from) {
    if (LineMatches(rest, line.substr(from))) return true;
  }
  return false;
}

}  // namespace

std::vector<FencedBlock> FencedBlocks(std::string_view markdown) {
  std::vector<FencedBlock> blocks;
  std::optional<FencedBlock> open;
  size_t indent = 0;
  int number = 0;
  for (const std::string_view line : Lines(markdown)) {
    ++number;
    if (!open) {
      if (!IsFence(line)) continue;
      indent = IndentOf(line);
      // The info is what follows the three backticks, trimmed: "   ```sh norun" gives indent 3 and
      // info "sh norun".
      open = FencedBlock{number, Trimmed(line.substr(indent).substr(3)), {}};
      continue;
    }
    if (IsClosingFence(line)) {
      blocks.push_back(std::move(*open));
      open.reset();
      continue;
    }
    // A content line loses at most the fence's indent; one indented less loses only its own
    // spaces.
    open->text += line.substr(std::min(indent, IndentOf(line)));
    open->text += '\n';
  }
  // An unclosed block still counts and holds every line up to the end.
  if (open) blocks.push_back(std::move(*open));
  return blocks;
}

ExampleScan ScanExamples(std::string_view markdown) {
  ExampleScan scan;
  // Whether the block before this one was an example (`output` may follow only one).
  bool after_example = false;
  for (const FencedBlock& block : FencedBlocks(markdown)) {
    const std::vector<std::string> words = Words(block.info);
    if (words.empty()) {
      scan.problems.push_back(fmt::format(
          "line {}: a fenced block without a tag (sh, sh norun, output, json, text, ...)",
          block.line));
      after_example = false;
      continue;
    }
    if (words[0] == "output") {
      if (after_example && !scan.examples.back().output) {
        scan.examples.back().output = block.text;
        scan.examples.back().output_line = block.line;
      } else {
        scan.problems.push_back(fmt::format(
            "line {}: an output block that follows no example (a sh block)", block.line));
      }
      after_example = false;
      continue;
    }
    // Any other tag (json, text) also clears after_example, so an output block after it is named
    // as a problem.
    after_example = words[0] == "sh";
    if (!after_example) continue;
    Example example;
    example.line = block.line;
    example.script = block.text;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "norun") {
        example.run = false;
      } else {
        scan.problems.push_back(fmt::format(
            "line {}: \"{}\" is no marker of an example (only \"norun\" is)", block.line,
            words[i]));
      }
    }
    scan.examples.push_back(std::move(example));
  }
  return scan;
}

bool OutputMatches(std::string_view shown, std::string_view output) {
  const std::vector<std::string_view> want = Lines(shown);
  const std::vector<std::string_view> got = Lines(output);
  // can[i][j]: whether want[i..] matches got[j..], filled from the ends.
  std::vector<std::vector<char>> can(want.size() + 1, std::vector<char>(got.size() + 1, 0));
  can[want.size()][got.size()] = 1;
  // Rows go from the end and j from got.size() down, so can[i][j + 1] and row i + 1 are filled
  // before can[i][j]; in the last row only the corner is set, so leftover output lines fail.
  for (size_t i = want.size(); i-- > 0;) {
    for (size_t j = got.size() + 1; j-- > 0;) {
      if (want[i] == "...") {
        // A "..." line either stands for no further lines (skip it) or takes got[j] and stays for
        // the next.
        can[i][j] = can[i + 1][j] || (j < got.size() && can[i][j + 1]);
      } else {
        can[i][j] = j < got.size() && LineMatches(want[i], got[j]) && can[i + 1][j + 1];
      }
    }
  }
  return can[0][0] != 0;
}

std::vector<Link> LocalLinks(std::string_view markdown) {
  std::vector<Link> links;
  for (const auto& [number, line] : ProseLines(markdown)) {
    const std::string text = WithoutCode(line);
    // Each search resumes after the previous "](", so several links on one line are each taken.
    for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const size_t end = text.find(')', at + 2);
      if (end == std::string::npos) break;
      const std::string target = text.substr(at + 2, end - at - 2);
      // Targets with a scheme or mailto: are left out; only file and anchor links remain.
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      const size_t hash = target.find('#');
      links.push_back({number, target.substr(0, hash),
                       hash == std::string::npos ? std::string() : target.substr(hash + 1)});
    }
  }
  return links;
}

std::vector<std::string> HeadingAnchors(std::string_view markdown) {
  std::vector<std::string> anchors;
  std::map<std::string, int> seen;
  for (const auto& [number, line] : ProseLines(markdown)) {
    const size_t hashes = line.find_first_not_of('#');
    // A line must start with '#' and have a space after the hashes: "#Title" and a line of only
    // hashes are no headings.
    if (hashes == 0 || hashes == std::string_view::npos || line[hashes] != ' ') continue;
    std::string anchor;
    for (const char c : Trimmed(line.substr(hashes))) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 || c == '-' || c == '_' || (c >= '0' && c <= '9') ||
          (c >= 'a' && c <= 'z')) {
        anchor += c;
      } else if (c >= 'A' && c <= 'Z') {
        anchor += static_cast<char>(c - 'A' + 'a');
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    // The first "Settings and environment" gets count 0 and keeps its anchor; the second gets 1
    // and becomes "settings-and-environment-1".
    const int count = seen[anchor]++;
    anchors.push_back(count == 0 ? anchor : fmt::format("{}-{}", anchor, count));
  }
  return anchors;
}

}  // namespace doc_test

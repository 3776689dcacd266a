// The command examples and links of a markdown document, as the documentation tests read them.
//
// The convention the documents follow:
// - A fenced block tagged `sh` is a command example that the tests run; one tagged `sh norun` is
//   shown only (it needs a display, the network, root or sudo, or it changes the reader's
//   machine). Every fenced block carries a tag (`json`, `text`, ...), so that no example is left
//   out by a forgotten one.
// - A fenced block tagged `output` that follows an example, with only prose between, is what the
//   example prints (standard output and error together). It is the whole output: a line `...`
//   stands for any number of lines left out, and `...` inside a line for any text (a port, a
//   time, a path).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doc_test {

struct FencedBlock {
  int line = 0;      // of the opening fence, from 1
  std::string info;  // the tag and its words, e.g. "sh norun"
  std::string text;  // the content, each line ending in '\n', the fence's indent removed
};

// Every fenced block (``` fences, indented or not) in document order. An unclosed block runs to
// the end of the document.
std::vector<FencedBlock> FencedBlocks(std::string_view markdown);

struct Example {
  int line = 0;  // of the opening fence
  std::string script;
  bool run = true;                    // false for `sh norun`
  std::optional<std::string> output;  // the `output` block that follows, when there is one
  int output_line = 0;
};

struct ExampleScan {
  std::vector<Example> examples;
  // What breaks the convention, one text each with its line: a block without a tag, an `sh`
  // block with a word other than `norun`, an `output` block that follows no example.
  std::vector<std::string> problems;
};

ExampleScan ScanExamples(std::string_view markdown);

// Whether `output` is what `shown` (an `output` block) says, by the rules above.
bool OutputMatches(std::string_view shown, std::string_view output);

struct Link {
  int line = 0;
  std::string target;  // the file part, relative to the document; empty for a link within it
  std::string anchor;  // after '#', empty when none
};

// The links of the document's prose ([text](target), images included) that lead to files or
// headings of the tree: neither URLs with a scheme nor links inside code are taken.
std::vector<Link> LocalLinks(std::string_view markdown);

// The anchors the document's headings get, as the markdown renderers make them: lower case,
// punctuation dropped (letters, digits, '-', '_' and non-ASCII kept), spaces turned into '-',
// a repeated one followed by "-1", "-2", ...
std::vector<std::string> HeadingAnchors(std::string_view markdown);

}  // namespace doc_test

// How the documentation tests read a document: which blocks run, what their output must be,
// which links are followed. A mistake here would let a wrong example pass unseen.
#include "tests/docs/markdown_examples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using doc_test::ScanExamples;

TEST(MarkdownExamples, TakesRunnableBlocksTheirOutputAndNamesWhatBreaksTheConvention) {
  const std::string document =
      "# Title\n"
      "```sh\n"
      "echo one\n"
      "```\n"
      "It prints:\n"
      "```output\n"
      "one\n"
      "```\n"
      "1. A step:\n"
      "\n"
      "   ```sh norun\n"
      "   scripts/demo\n"
      "   ```\n"
      "```json\n"
      "{}\n"
      "```\n"
      "```output\n"
      "orphan\n"
      "```\n"
      "```\n"
      "untagged\n"
      "```\n"
      "```sh no-run\n"
      "echo typo\n"
      "```\n";
  const doc_test::ExampleScan scan = ScanExamples(document);
  ASSERT_EQ(scan.examples.size(), 3u);
  EXPECT_EQ(scan.examples[0].line, 2);
  EXPECT_EQ(scan.examples[0].script, "echo one\n");
  EXPECT_TRUE(scan.examples[0].run);
  ASSERT_TRUE(scan.examples[0].output.has_value());
  EXPECT_EQ(*scan.examples[0].output, "one\n");
  EXPECT_EQ(scan.examples[0].output_line, 6);
  // The list item's indent is not part of the script.
  EXPECT_EQ(scan.examples[1].script, "scripts/demo\n");
  EXPECT_FALSE(scan.examples[1].run);
  EXPECT_FALSE(scan.examples[1].output.has_value());
  // A misspelt marker is named, and the block still counts as an example that runs.
  EXPECT_TRUE(scan.examples[2].run);
  const std::vector<std::string> problems = {
      "line 17: an output block that follows no example (a sh block)",
      "line 20: a fenced block without a tag (sh, sh norun, output, json, text, ...)",
      "line 23: \"no-run\" is no marker of an example (only \"norun\" is)"};
  EXPECT_EQ(scan.problems, problems);
}

TEST(MarkdownExamples, OutputIsTheWholeOutputSaveWhatDotsLeaveOut) {
  struct Case {
    const char* shown;
    const char* output;
    bool matches;
  };
  const Case cases[] = {
      {"a\nb\n", "a\nb\n", true},
      {"a\n", "a\nb\n", false},  // a line the block does not show
      {"b\n", "a\nb\n", false},
      {"a\n...\n", "a\nb\nc\n", true},
      {"...\nc\n", "a\nb\nc\n", true},
      {"a\n...\nc\n", "a\nc\n", true},  // "..." may stand for no line
      {"a\n...\nc\n", "a\nb\n", false},
      {"c\n...\na\n", "a\nb\nc\n", false},  // in order
      {"port ...\n", "port 4242\n", true},
      {"port ...\n", "a port 4242\n", false},  // a line matches whole
      {"... on ...:...\n", "listening on 127.0.0.1:80\n", true},
      {"exit ...0\n", "exit 1\n", false},
      {"", "", true},
      {"", "a\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc_test::OutputMatches(c.shown, c.output), c.matches)
        << "shown:\n" << c.shown << "output:\n" << c.output;
  }
}

TEST(MarkdownExamples, FollowsLinksOfTheProseAndKnowsTheHeadingsAnchors) {
  const std::string document =
      "# The `backend.json` file\n"
      "See [tools](docs/tools.md#mirolan-reg), ![a picture](docs/shot.png) and\n"
      "[below](#settings-and-environment), not [the web](https://example.com/x.md) nor\n"
      "`[code](nowhere.md)`.\n"
      "```text\n"
      "[in a block](nowhere.md)\n"
      "```\n"
      "## Settings and environment\n"
      "## Settings and environment\n"
      "## 加群反馈, exit codes (64)\n";
  const std::vector<doc_test::Link> links = doc_test::LocalLinks(document);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].line, 2);
  EXPECT_EQ(links[0].target, "docs/tools.md");
  EXPECT_EQ(links[0].anchor, "mirolan-reg");
  EXPECT_EQ(links[1].target, "docs/shot.png");
  EXPECT_EQ(links[1].anchor, "");
  EXPECT_EQ(links[2].target, "");
  EXPECT_EQ(links[2].anchor, "settings-and-environment");
  const std::vector<std::string> anchors = {"the-backendjson-file", "settings-and-environment",
                                            "settings-and-environment-1",
                                            "加群反馈-exit-codes-64"};
  EXPECT_EQ(doc_test::HeadingAnchors(document), anchors);
}

}  // namespace

// Markdown of notifications as the plain text of a toast.
#include <gtest/gtest.h>

#include <string>

#include "notify/markdown.h"

namespace {

// The cases expect blocks to be separated by one blank line, and both kinds of list to become
// bullets. Links, images and code keep only their text. HTML tags are dropped, and a block of
// nothing but HTML gives nothing. Runs of blank lines shrink to one and tables stay as their
// source. Nested items come out flat, and strikethrough is left as typed.
TEST(MarkdownToText, BlocksListsAndInlines) {
  struct Case {
    const char* name;
    std::string markdown;
    std::string text;
  } cases[] = {
      {"heading, paragraph, list", "# Title\n\nSome *emphasised* word.\n\n- one\n- two\n",
       "Title\n\nSome emphasised word.\n\n\u2022 one\n\u2022 two"},
      {"ordered list loses its numbers", "1. first\n2. second", "\u2022 first\n\u2022 second"},
      {"loose list", "- a\n\n- b", "\u2022 a\n\n\u2022 b"},
      {"nested list", "- a\n  - b\n- c", "\u2022 a\n\u2022 b\n\n\u2022 c"},
      {"link keeps its text", "see [the site](https://example.com) now", "see the site now"},
      {"image keeps its alternative text", "![a cat](https://x/cat.png)", "a cat"},
      {"inline html dropped, text kept", "a <b>bold</b> move", "a bold move"},
      {"html block only", "<div>\nhidden\n</div>", ""},
      {"five blank lines", "one\n\n\n\n\n\ntwo", "one\n\ntwo"},
      {"empty", "", ""},
      {"pipe table stays", "| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"code block keeps its lines", "```\nx = 1\ny = 2\n```\nafter", "x = 1\ny = 2\n\nafter"},
      {"inline code", "run `make` here", "run make here"},
      {"hard and soft breaks", "a  \nb\nc", "a\nb\nc"},
      {"thematic break", "above\n\n---\n\nbelow", "above\n\nbelow"},
      {"block quote", "> quoted\n\nafter", "quoted\n\nafter"},
      {"strikethrough is not recognised", "~~no~~", "~~no~~"},
      {"surrounding space trimmed", "\n\n   text   \n\n", "text"},
  };
  // The case name goes into the failure message, since many expected texts look alike.
  for (const Case& c : cases) EXPECT_EQ(notify::markdown_to_text(c.markdown), c.text) << c.name;
}

}  // namespace

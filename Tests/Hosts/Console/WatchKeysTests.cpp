/*
 * Feeds raw terminal input to TKeyDecoder and the resulting keys to TLineEditor. The decoder keeps
 * an unfinished sequence or character from one read to the next, so a test passes its reads in
 * order to one decoder; the editor applies keys to a line of UTF-8 text. Show turns keys into a
 * string for comparison.
 */
#include "WatchKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Console;
using K = TKey::TKind;

namespace {

std::string Show(const std::vector<TKey> &keys) {
  std::string out;
  for (const TKey &key : keys) {
    switch (key.Kind) {
    case K::Char:
      out += "[" + key.Text + "]";
      break;
    case K::Enter:
      out += "<enter>";
      break;
    case K::Escape:
      out += "<esc>";
      break;
    case K::Backspace:
      out += "<bs>";
      break;
    case K::ClearLine:
      out += "<clear>";
      break;
    case K::Interrupt:
      out += "<intr>";
      break;
    case K::Other:
      out += "<other>";
      break;
    }
  }
  return out;
}

TEST(WatchKeys, ReadsAreCutIntoKeys) {
  struct TCase {
    // Each string is one read. A lone ESC at the end of a read counts as the Escape key at once,
    // while "ESC [" with more to come waits for the next read.
    std::vector<std::string> Reads;
    const char *Keys;
  };
  const TCase cases[] = {
      {{"ag/"}, "[a][g][/]"},
      {{"x\r", "\n"}, "[x]<enter><enter>"},
      {{"\x1b"}, "<esc>"},
      {{"\x1bq"}, "<esc>[q]"},                                  // Esc, then a key, in one read
      {{"\x1b[A\x1b[1;5Cz\x1bOP"}, "<other><other>[z]<other>"}, // arrows, Ctrl+Right, F1: no letters leak
      {{"\x1b[1;", "5D", "p"}, "<other>[p]"},                   // a sequence split between reads
      {{"\x7f\x08\x15\x03\x01"}, "<bs><bs><clear><intr><other>"},
      {{"\xC3\xA9"}, "[\xC3\xA9]"},
      {{"\xE2\x82", "\xAC!"}, "[\xE2\x82\xAC][!]"}, // a character split between reads
      {{"\xFF\x80"
        "a"},
       "<other><other>[a]"}, // bytes that start no character
      {{"\xC3"
        "a"},
       "<other>[a]"}, // a character cut short
  };
  for (const TCase &c : cases) {
    TKeyDecoder decoder;
    std::vector<TKey> keys;
    for (const std::string &read : c.Reads) {
      const auto more = decoder.Decode(read);
      keys.insert(keys.end(), more.begin(), more.end());
    }
    EXPECT_EQ(Show(keys), c.Keys) << testing::PrintToString(c.Reads);
  }
}

TEST(WatchKeys, AnEndlessSequenceDoesNotGrowWithoutBound) {
  TKeyDecoder decoder;
  for (int i = 0; i < 1000; ++i)
    decoder.Decode(i == 0 ? "\x1b[" + std::string(100, '1') : std::string(100, '1'));
  // q could end an escape sequence. That it arrives as a plain character shows that the decoder
  // has given up the endless one.
  EXPECT_EQ(Show(decoder.Decode("q")), "[q]");
}

TEST(WatchKeys, TheLineEditorAddsAndTakesAwayWholeCharacters) {
  TLineEditor editor("Par");
  EXPECT_TRUE(editor.Apply({K::Char, "\xC3\xA9"}));
  EXPECT_EQ(editor.Text(), "Par\xC3\xA9");
  // Counts characters, not bytes: the text has five bytes.
  EXPECT_EQ(editor.Length(), 4u);
  EXPECT_TRUE(editor.Apply({K::Backspace, {}}));
  EXPECT_TRUE(editor.Apply({K::Backspace, {}}));
  EXPECT_EQ(editor.Text(), "Pa");
  EXPECT_FALSE(editor.Apply({K::Enter, {}}));
  EXPECT_FALSE(editor.Apply({K::Other, {}}));
  EXPECT_EQ(editor.Text(), "Pa");
  EXPECT_TRUE(editor.Apply({K::ClearLine, {}}));
  // The line is already empty, yet the result is true: it says that the key is one for the editor,
  // not that the text changed.
  EXPECT_TRUE(editor.Apply({K::Backspace, {}}));
  EXPECT_EQ(editor.Text(), "");
}

} // namespace

// Keys of quorvex watch: the bytes read from the terminal (or a pipe) cut into keys, and the line editor of the
// filter at the bottom of the picture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Console {

struct TKey {
  enum class TKind {
    Char,      // Text holds one character (one UTF-8 sequence)
    Enter,     // CR or LF
    Escape,    // a lone ESC
    Backspace, // DEL or BS
    ClearLine, // Ctrl+U
    Interrupt, // Ctrl+C (the terminal is in raw mode: it sends no signal)
    Other,     // any other control, or a terminal's escape sequence (arrow keys, function keys)
  };
  TKind Kind = TKind::Other;
  std::string Text;
  friend bool operator==(const TKey &, const TKey &) = default;
};

// Cuts what was read into keys. An ESC followed, in the same read, by "[" or "O" starts an escape sequence, which
// ends at its final byte (0x40 to 0x7E) and is one Other key; an ESC at the end of a read is the Escape key, since
// a terminal sends a sequence in one write. A UTF-8 character split between two reads is put together; a byte that
// starts or continues no character is Other.
class TKeyDecoder {
public:
  std::vector<TKey> Decode(std::string_view bytes);

private:
  std::string FPartial; // the beginning of a character, or of an escape sequence, from the last read
};

// The line being edited: characters are added at its end and taken away from it.
class TLineEditor {
public:
  explicit TLineEditor(std::string text = {}) : FText(std::move(text)) {}
  const std::string &Text() const { return FText; }
  // Its length in characters, where the cursor stands.
  std::size_t Length() const;
  // Char adds its character, Backspace removes the last character, ClearLine everything; true for these keys.
  bool Apply(const TKey &key);

private:
  std::string FText;
};

} // namespace Console

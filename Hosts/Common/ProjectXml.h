// The text of one XML project file, read with pugixml, and the edits a host makes to it.
//
// An edit changes only the bytes it is about: the text of one element, the value of one attribute, or a new element
// inserted with the file's own indentation and line ends. Everything else of the file stays byte for byte as it was;
// the document is never written out from the DOM. After each edit the new text is read again, so node handles taken
// before an edit are invalid after it.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Hosts {

// A project file that cannot be read, or that holds what a project file must not. The message reads
// "<file>:<line>:<column>: <what>" (or "<file>: <what>" when no place in the file is to blame); lines and columns
// count from 1, columns in characters.
class EProjectFileError : public std::runtime_error {
public:
  EProjectFileError(std::string fileName, int line, int column, const std::string &what);
  const std::string &FileName() const { return FFileName; }
  int Line() const { return FLine; }
  int Column() const { return FColumn; }

private:
  std::string FFileName;
  int FLine;
  int FColumn;
};

// Project files are small; anything bigger is not one.
inline constexpr std::size_t MaxProjectFileSize = std::size_t{16} << 20;

// The whole file, which must be a regular file of at most MaxProjectFileSize bytes.
std::string LoadProjectText(const std::string &fileName);

struct TTextPosition {
  int Line = 1;
  int Column = 1;
};
// Line and column of a byte offset (a UTF-8 byte-order mark takes no column).
TTextPosition PositionAt(std::string_view text, std::size_t offset);

// An element to insert: attributes in order, then either children or a text. One without children, text or
// attributes is written with an empty text (<Name></Name>); one with attributes only is self-closing.
struct TNewElement {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;
  std::vector<TNewElement> Children;
};

class TXmlText {
public:
  // Reads the text as UTF-8; one that is no well-formed XML, or that a byte-order mark says is UTF-16 or UTF-32,
  // raises EProjectFileError at its place.
  TXmlText(std::string fileName, std::string text);

  const std::string &FileName() const { return FFileName; }
  const std::string &Text() const { return FText; }
  // The document element.
  pugi::xml_node Root() const { return FDocument->document_element(); }

  TTextPosition PositionOf(pugi::xml_node node) const;
  // Raises EProjectFileError at the node's place.
  [[noreturn]] void Fail(pugi::xml_node at, const std::string &what) const;

  // The edits. A value that XML cannot hold (a control character other than tab, line feed and carriage return)
  // raises std::invalid_argument and changes nothing.
  //
  // The element's text becomes `value`; an element that holds other markup (children, comments, CDATA) is refused.
  void SetElementText(pugi::xml_node element, std::string_view value);
  // The attribute's value becomes `value`; an attribute that is not there is added after the last one.
  void SetAttribute(pugi::xml_node element, std::string_view name, std::string_view value);
  // `element` becomes the last child of `parent`, on a line of its own, indented one step further than `parent`.
  void AppendChild(pugi::xml_node parent, const TNewElement &element);
  // `element` goes on a line of its own just after, or just before, `sibling`, at its indentation.
  void InsertAfter(pugi::xml_node sibling, const TNewElement &element);
  void InsertBefore(pugi::xml_node sibling, const TNewElement &element);

private:
  struct TRange {
    std::size_t Begin = 0;       // the '<' of the start tag
    std::size_t StartTagEnd = 0; // just after the start tag's '>'
    std::size_t ContentEnd = 0;  // the '<' of the end tag (StartTagEnd when self-closing)
    std::size_t End = 0;         // just after the element
    bool SelfClosing = false;
  };
  void Parse();
  TRange RangeOf(pugi::xml_node element) const;
  std::size_t SkipTag(std::size_t lessThan) const;
  // The blanks before the tag at `begin` when it starts its line, else "".
  std::string Indentation(std::size_t begin) const;
  std::string Render(const TNewElement &element, const std::string &indent) const;
  void Splice(std::size_t begin, std::size_t end, std::string_view with);

  std::string FFileName;
  std::string FText;
  std::unique_ptr<pugi::xml_document> FDocument;
  std::string FLineEnd;    // "\r\n" when the file uses it, else "\n"
  std::string FIndentStep; // what one level of nesting adds, as the file does it
};

// Text with the XML characters escaped, for an element's content or for an attribute value quoted with `quote`.
std::string EscapeXmlText(std::string_view value);
std::string EscapeXmlAttribute(std::string_view value, char quote = '"');

// Every "$(Name)" of `text` for which `lookup` has a value is replaced by it, once (replacements are not looked
// into again); other references stay as they are. Raises std::length_error when the result would pass `limit`.
template <class Lookup> std::string ExpandReferences(std::string_view text, Lookup &&lookup, std::size_t limit) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t open = text.find("$(", start);
    const std::size_t close = open == std::string_view::npos ? open : text.find(')', open + 2);
    if (close == std::string_view::npos)
      break;
    result.append(text.substr(start, open - start));
    const std::string_view name = text.substr(open + 2, close - open - 2);
    if (const auto value = lookup(name))
      result.append(*value);
    else
      result.append(text.substr(open, close + 1 - open));
    start = close + 1;
    if (result.size() > limit)
      throw std::length_error("a value grows beyond " + std::to_string(limit) + " bytes");
  }
  result.append(text.substr(start));
  if (result.size() > limit)
    throw std::length_error("a value grows beyond " + std::to_string(limit) + " bytes");
  return result;
}

// Longest value the evaluation of a project gives any option.
inline constexpr std::size_t MaxValueSize = std::size_t{1} << 20;

} // namespace Hosts

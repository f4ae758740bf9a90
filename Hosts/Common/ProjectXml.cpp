/*
 * Loads a project's XML text and edits it in place, with the pugixml tree used for finding nodes
 * and the raw text for changing them. Parse builds the tree from FText, RangeOf turns a node's
 * offset in that tree into byte ranges by scanning the text with SkipTag, and each edit method
 * works out a single replacement that it hands to Splice. Splice swaps in the new text and parses
 * again, so tree and text stay in step. That is why an edit takes all it needs from a node before
 * it calls Splice. Values pass through the escape functions first, which refuse what XML cannot
 * hold before anything has changed.
 */
#include "ProjectXml.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace Hosts {

namespace {

std::string Where(const std::string &fileName, int line, int column) {
  return line > 0 ? fileName + ":" + std::to_string(line) + ":" + std::to_string(column) : fileName;
}

// `at` must not lie past the end of `text`, or compare throws std::out_of_range. A prefix that
// runs over the end is simply no match.
bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// Leaves out line ends, unlike IsSpace, so that a scan backwards over indentation stops at the
// start of the line.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckXmlChars(std::string_view value) {
  for (const char c : value) {
    // Where plain char is signed, UTF-8 bytes from 0x80 on would be negative and count as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      char code[8];
      std::snprintf(code, sizeof code, "%02X", u);
      throw std::invalid_argument(std::string("a project file cannot hold the control character U+00") + code);
    }
  }
}

} // namespace

// The base class is initialised before the members, so Where still sees the file name that
// FFileName then takes by move.
EProjectFileError::EProjectFileError(std::string fileName, int line, int column, const std::string &what)
    : std::runtime_error(Where(fileName, line, column) + ": " + what), FFileName(std::move(fileName)), FLine(line),
      FColumn(column) {}

std::string LoadProjectText(const std::string &fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(fileName, ec);
  // A missing file is let through here, because the exists check below reports it with a fixed
  // message.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw EProjectFileError(fileName, 0, 0, "cannot read the file: " + ec.message());
  if (!fs::exists(status))
    throw EProjectFileError(fileName, 0, 0, "cannot read the file: No such file or directory");
  // This comes before fopen because opening a named pipe for reading would block until something
  // writes to it.
  if (!fs::is_regular_file(status))
    throw EProjectFileError(fileName, 0, 0, "cannot read the file: it is not a regular file");
  const auto tooBig = [&] {
    return EProjectFileError(fileName, 0, 0,
                             "the file is larger than " + std::to_string(MaxProjectFileSize >> 20) +
                                 " MiB; no project file is that big");
  };
  // An error from file_size is ignored here, since the read loop enforces the same limit on what
  // it really gets.
  if (const std::uintmax_t size = fs::file_size(fileName, ec); !ec && size > MaxProjectFileSize)
    throw tooBig();
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
  if (!file)
    throw EProjectFileError(fileName, 0, 0, std::string("cannot read the file: ") + std::strerror(errno));
  // Read one byte past the limit, so that a file that grew after the status call is refused all the same.
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    if (text.size() > MaxProjectFileSize)
      throw tooBig();
    // fread returns less than was asked for only at the end of the file or on an error, and ferror
    // tells the two apart.
    if (got < sizeof buffer) {
      if (std::ferror(file.get()))
        throw EProjectFileError(fileName, 0, 0, "cannot read the file: read error");
      return text;
    }
  }
}

TTextPosition PositionAt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  TTextPosition position;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++position.Line;
      lineStart = i + 1;
    }
  if (lineStart == 0 && StartsWith(text, 0, "\xEF\xBB\xBF") && offset >= 3)
    lineStart = 3;
  for (std::size_t i = lineStart; i < offset; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) // continuation bytes belong to the character before
      ++position.Column;
  return position;
}

// Line feeds stay as they are while carriage returns become references, so "a\r\nb" is written as
// "a&#13;", a line feed and "b", and reads back unchanged.
std::string EscapeXmlText(std::string_view value) {
  CheckXmlChars(value);
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    switch (c) {
    case '&':
      result += "&amp;";
      break;
    case '<':
      result += "&lt;";
      break;
    case '>':
      result += "&gt;";
      break;
    case '\r':
      result += "&#13;";
      break; // a reader would fold a bare carriage return into a line feed
    default:
      result += c;
    }
  }
  return result;
}

// Only the quote that encloses the value is escaped; the other kind may stand in it as it is.
// `quote` must therefore be the character that really surrounds the value in the text.
std::string EscapeXmlAttribute(std::string_view value, char quote) {
  CheckXmlChars(value);
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    switch (c) {
    case '&':
      result += "&amp;";
      break;
    case '<':
      result += "&lt;";
      break;
    case '>':
      result += "&gt;";
      break;
    // A reader turns blanks of these kinds in attributes into spaces unless they come as references.
    case '\t':
      result += "&#9;";
      break;
    case '\n':
      result += "&#10;";
      break;
    case '\r':
      result += "&#13;";
      break;
    default:
      if (c == quote)
        result += quote == '"' ? "&quot;" : "&apos;";
      else
        result += c;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------------------------

TXmlText::TXmlText(std::string fileName, std::string text) : FFileName(std::move(fileName)), FText(std::move(text)) {
  // The first mark also catches little-endian UTF-32, whose mark begins with the same two bytes.
  // The last one needs an explicit length because it starts with zero bytes, which would end a C
  // string.
  if (StartsWith(FText, 0, "\xFF\xFE") || StartsWith(FText, 0, "\xFE\xFF") ||
      StartsWith(FText, 0, std::string_view("\0\0\xFE\xFF", 4)))
    throw EProjectFileError(FFileName, 1, 1, "the file is in UTF-16 or UTF-32; project files are read as UTF-8");
  Parse();
  // A single CRLF anywhere in the file is enough for new lines to be written with CRLF.
  FLineEnd = FText.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  FIndentStep = "  ";
  const pugi::xml_node root = Root();
  const std::string rootIndent = Indentation(RangeOf(root).Begin);
  // Only the first child element is measured. With the root at column 1 and that child after four
  // blanks, the step is four blanks; when the child shares the root's line or is not indented
  // deeper, the two spaces set above remain.
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) {
      const std::string indent = Indentation(RangeOf(child).Begin);
      if (indent.size() > rootIndent.size() && indent.compare(0, rootIndent.size(), rootIndent) == 0)
        FIndentStep = indent.substr(rootIndent.size());
      break;
    }
}

// FDocument is replaced only after a successful parse, so a failure leaves the previous tree in
// place. Naming UTF-8 outright keeps pugixml from converting the text, whatever the XML
// declaration says, and so its offsets count bytes of FText.
void TXmlText::Parse() {
  auto document = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result =
      document->load_buffer(FText.data(), FText.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    const TTextPosition at = PositionAt(FText, static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0)));
    throw EProjectFileError(FFileName, at.Line, at.Column, result.description());
  }
  FDocument = std::move(document);
}

TTextPosition TXmlText::PositionOf(pugi::xml_node node) const {
  const std::ptrdiff_t offset = node.offset_debug();
  if (offset < 0)
    return {};
  // An element's offset is that of its name; its place is its '<'.
  const auto at = static_cast<std::size_t>(offset);
  return PositionAt(FText, node.type() == pugi::node_element && at > 0 ? at - 1 : at);
}

void TXmlText::Fail(pugi::xml_node at, const std::string &what) const {
  const TTextPosition position = PositionOf(at);
  throw EProjectFileError(FFileName, position.Line, position.Column, what);
}

// From the '<' of a tag, comment, CDATA section or processing instruction to just after its end. The text was read
// as well-formed XML, so every construct ends; quoted attribute values may hold '>'.
std::size_t TXmlText::SkipTag(std::size_t lessThan) const {
  const auto after = [&](std::string_view terminator, std::size_t from) {
    const std::size_t at = FText.find(terminator, from);
    if (at == std::string::npos)
      throw std::logic_error(FFileName + ": unterminated markup in a text read as XML");
    return at + terminator.size();
  };
  if (StartsWith(FText, lessThan, "<!--"))
    return after("-->", lessThan + 4);
  if (StartsWith(FText, lessThan, "<![CDATA["))
    return after("]]>", lessThan + 9);
  if (StartsWith(FText, lessThan, "<?"))
    return after("?>", lessThan + 2);
  for (std::size_t i = lessThan + 1; i < FText.size(); ++i) {
    const char c = FText[i];
    // Jumps to the closing quote, and the loop's ++i then steps past it. In <a b=">"> the quote at
    // 5 closes at 7, so the '>' at 6 is passed over and the one at 8 ends the tag, giving 9.
    if (c == '"' || c == '\'')
      i = after(std::string_view(&FText[i], 1), i + 1) - 1;
    else if (c == '>')
      return i + 1;
  }
  throw std::logic_error(FFileName + ": unterminated tag in a text read as XML");
}

// The offsets hold for the current FText only, so a range is useless after a Splice. For
// <a><b/></a> the result is Begin 0, StartTagEnd 3, ContentEnd 7 and End 11.
TXmlText::TRange TXmlText::RangeOf(pugi::xml_node element) const {
  const std::ptrdiff_t nameOffset = element.offset_debug();
  if (element.type() != pugi::node_element || nameOffset < 1 || FText[static_cast<std::size_t>(nameOffset) - 1] != '<')
    throw std::logic_error(FFileName + ": an element's place in the text is not known");
  TRange range;
  range.Begin = static_cast<std::size_t>(nameOffset) - 1;
  range.StartTagEnd = SkipTag(range.Begin);
  range.SelfClosing = FText[range.StartTagEnd - 2] == '/';
  if (range.SelfClosing) {
    range.ContentEnd = range.End = range.StartTagEnd;
    return range;
  }
  // Counting start and end tags finds the matching end tag without following the nesting by recursion.
  std::size_t depth = 1;
  std::size_t at = range.StartTagEnd;
  for (;;) {
    at = FText.find('<', at);
    if (at == std::string::npos)
      throw std::logic_error(FFileName + ": an element without end in a text read as XML");
    const std::size_t end = SkipTag(at);
    if (StartsWith(FText, at, "</")) {
      if (--depth == 0) {
        range.ContentEnd = at;
        range.End = end;
        return range;
      }
    } else if (!StartsWith(FText, at, "<!") && !StartsWith(FText, at, "<?") && FText[end - 2] != '/') {
      ++depth;
    }
    at = end;
  }
}

std::string TXmlText::Indentation(std::size_t begin) const {
  std::size_t lineStart = begin;
  while (lineStart > 0 && IsBlank(FText[lineStart - 1]))
    --lineStart;
  if (lineStart > 0 && FText[lineStart - 1] != '\n')
    return {};
  return FText.substr(lineStart, begin - lineStart);
}

// The first line comes without indentation, which the caller must put before it; `indent` serves
// the lines after it. When there are children, Text is not written. Names go out as given, so they
// must be valid XML names, while attribute values and text are escaped.
std::string TXmlText::Render(const TNewElement &element, const std::string &indent) const {
  std::string text = "<" + element.Name;
  for (const auto &[name, value] : element.Attributes)
    text += " " + name + "=\"" + EscapeXmlAttribute(value) + "\"";
  if (!element.Children.empty()) {
    text += ">";
    for (const TNewElement &child : element.Children)
      text += FLineEnd + indent + FIndentStep + Render(child, indent + FIndentStep);
    return text + FLineEnd + indent + "</" + element.Name + ">";
  }
  if (element.Text.empty() && !element.Attributes.empty())
    return text + "/>";
  return text + ">" + EscapeXmlText(element.Text) + "</" + element.Name + ">";
}

// Every edit ends here, and nothing else changes FText after construction. The size is checked
// before the swap, so a change that is too big leaves text and tree untouched. After the swap
// `text` holds the old bytes, which is what lets the handler put them back.
void TXmlText::Splice(std::size_t begin, std::size_t end, std::string_view with) {
  std::string text;
  text.reserve(FText.size() - (end - begin) + with.size());
  text.append(FText, 0, begin).append(with).append(FText, end, std::string::npos);
  if (text.size() > MaxProjectFileSize)
    throw EProjectFileError(FFileName, 0, 0, "the change would make the file larger than the limit for projects");
  std::swap(FText, text);
  try {
    Parse();
  } catch (...) {
    // What was spliced in is escaped, so this is a fault here; the text stays as it was.
    std::swap(FText, text);
    Parse();
    throw;
  }
}

void TXmlText::SetElementText(pugi::xml_node element, std::string_view value) {
  const std::string escaped = EscapeXmlText(value);
  const TRange range = RangeOf(element);
  if (range.SelfClosing) {
    // Drops the slash and the blanks before it, so <A x="1" /> with the value "v" becomes <A
    // x="1">v</A>.
    std::size_t slash = range.StartTagEnd - 2;
    while (IsSpace(FText[slash - 1]))
      --slash;
    Splice(slash, range.StartTagEnd, ">" + escaped + "</" + element.name() + ">");
    return;
  }
  // In an element with nothing but text, the first '<' after the start tag is that of its own end
  // tag. A child, comment or CDATA section brings an earlier one, and replacing the content would
  // delete it.
  if (FText.find('<', range.StartTagEnd) != range.ContentEnd)
    Fail(element, std::string("<") + element.name() + "> holds markup besides its text; its value is not changed");
  Splice(range.StartTagEnd, range.ContentEnd, escaped);
}

// Replaces only what is between the quotes of an existing attribute, so its quote character and
// the spacing around it survive. Names are compared byte for byte.
void TXmlText::SetAttribute(pugi::xml_node element, std::string_view name, std::string_view value) {
  const TRange range = RangeOf(element);
  // Walk the attributes of the start tag: blanks, name, blanks, '=', blanks, quoted value.
  std::size_t i = range.Begin + 1 + std::strlen(element.name());
  // Starting just after the element's name makes an element without attributes work too: <A/>
  // becomes <A x="v"/>. In <A b='1' /> the new attribute goes right after '1', and the blank
  // before the slash stays.
  std::size_t afterLast = i;
  const std::size_t tagEnd = range.StartTagEnd - (range.SelfClosing ? 2 : 1);
  for (;;) {
    while (i < tagEnd && IsSpace(FText[i]))
      ++i;
    if (i >= tagEnd)
      break;
    const std::size_t nameBegin = i;
    while (i < tagEnd && !IsSpace(FText[i]) && FText[i] != '=')
      ++i;
    const std::string_view attribute(&FText[nameBegin], i - nameBegin);
    while (i < tagEnd && FText[i] != '"' && FText[i] != '\'')
      ++i;
    const char quote = FText[i];
    const std::size_t valueBegin = i + 1;
    const std::size_t valueEnd = FText.find(quote, valueBegin);
    if (attribute == name) {
      Splice(valueBegin, valueEnd, EscapeXmlAttribute(value, quote));
      return;
    }
    i = afterLast = valueEnd + 1;
  }
  Splice(afterLast, afterLast, " " + std::string(name) + "=\"" + EscapeXmlAttribute(value) + "\"");
}

// Handles three layouts: a self-closing parent is opened up into a start and an end tag, an end
// tag on its own line gets the child's line put before it, and an end tag that shares a line is
// moved to a new one.
void TXmlText::AppendChild(pugi::xml_node parent, const TNewElement &element) {
  const TRange range = RangeOf(parent);
  const std::string indent = Indentation(range.Begin);
  const std::string childIndent = indent + FIndentStep;
  const std::string child = Render(element, childIndent);
  if (range.SelfClosing) {
    std::size_t slash = range.StartTagEnd - 2;
    while (IsSpace(FText[slash - 1]))
      --slash;
    Splice(slash, range.StartTagEnd,
           ">" + FLineEnd + childIndent + child + FLineEnd + indent + "</" + parent.name() + ">");
    return;
  }
  // Stepping back over the end tag's indentation puts the new line in front of those blanks, so
  // they still indent the end tag. The scan stops at the start tag's end, so it never leaves the
  // parent's content.
  std::size_t lineStart = range.ContentEnd;
  while (lineStart > range.StartTagEnd && IsBlank(FText[lineStart - 1]))
    --lineStart;
  if (lineStart > range.StartTagEnd && FText[lineStart - 1] == '\n')
    Splice(lineStart, lineStart, childIndent + child + FLineEnd); // the end tag has a line of its own
  else
    Splice(range.ContentEnd, range.ContentEnd, FLineEnd + childIndent + child + FLineEnd + indent);
}

void TXmlText::InsertAfter(pugi::xml_node sibling, const TNewElement &element) {
  const TRange range = RangeOf(sibling);
  const std::string indent = Indentation(range.Begin);
  // The line end goes before the new element, because the one that already follows the sibling
  // then ends the new line.
  Splice(range.End, range.End, FLineEnd + indent + Render(element, indent));
}

void TXmlText::InsertBefore(pugi::xml_node sibling, const TNewElement &element) {
  const TRange range = RangeOf(sibling);
  const std::string indent = Indentation(range.Begin);
  // Indentation gives "" for a sibling that does not start its line, so lineStart is then the
  // sibling's own '<'. Otherwise it is the start of the line, and the sibling keeps its own blanks
  // while the new element gets a copy of them.
  const std::size_t lineStart = range.Begin - indent.size();
  if (lineStart == 0 || FText[lineStart - 1] == '\n')
    Splice(lineStart, lineStart, indent + Render(element, indent) + FLineEnd);
  else
    Splice(range.Begin, range.Begin, Render(element, indent));
}

} // namespace Hosts

// The XML text of project files: where errors are, and edits that change only their own bytes.
#include "ProjectXml.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Hosts::EProjectFileError;
using Hosts::TNewElement;
using Hosts::TXmlText;

// Searches depth-first below the root element and returns the first match in document order, or a
// null node. The root itself is not compared, so its own name finds nothing unless a descendant
// shares it. The string_view makes == compare characters; two char pointers would be compared by
// address.
pugi::xml_node Find(const TXmlText &xml, const char *name) {
  return xml.Root().find_node([&](pugi::xml_node node) { return std::string_view(node.name()) == name; });
}

// One edit and the whole text expected after it. Edit looks up its node itself, because the
// TXmlText it works on is created later, in the test's loop.
struct TEditCase {
  const char *Name;
  std::string Before;
  std::function<void(TXmlText &)> Edit;
  std::string After;
};

// Escapes depend on the place. A carriage return in text becomes &#13; and a line break in an
// attribute &#10;, since a parser would turn the raw characters into a line feed and a space. In
// an attribute in single quotes the apostrophe is escaped and the double quote stays.
TEST(ProjectXml, EditsChangeOnlyTheirBytes) {
  // The members are name, attributes, text and children. With neither text nor children the
  // element is written self-closing, as `<X k="v"/>`.
  const TNewElement x{"X", {{"k", "v"}}, {}, {}};
  const TEditCase cases[] = {
      {"element text, escaped", "<A>\n  <B>old</B>\n</A>",
       [](TXmlText &t) { t.SetElementText(Find(t, "B"), "x&y<z>\r"); }, "<A>\n  <B>x&amp;y&lt;z&gt;&#13;</B>\n</A>"},
      {"text of a self-closing element", "<A><B /></A>", [](TXmlText &t) { t.SetElementText(Find(t, "B"), "v"); },
       "<A><B>v</B></A>"},
      {"attribute in single quotes", "<A><B Value='a' Other=\"b\"/></A>",
       [](TXmlText &t) { t.SetAttribute(Find(t, "B"), "Value", "it's \"so\"\n"); },
       "<A><B Value='it&apos;s \"so\"&#10;' Other=\"b\"/></A>"},
      {"attribute after one holding '>'", "<A><B X=\"1>2\" Value=\"a\"/></A>",
       [](TXmlText &t) { t.SetAttribute(Find(t, "B"), "Value", "z"); }, "<A><B X=\"1>2\" Value=\"z\"/></A>"},
      {"attribute added after the last", "<A><B Other=\"b\" /></A>",
       [](TXmlText &t) { t.SetAttribute(Find(t, "B"), "Value", "v"); }, "<A><B Other=\"b\" Value=\"v\" /></A>"},
      {"child before an end tag on its own line, CRLF and four spaces",
       "<A>\r\n    <B>\r\n        <C>1</C>\r\n    </B>\r\n</A>\r\n",
       [](TXmlText &t) {
         // The new child follows the file's own style: eight spaces like its sibling C, and CRLF
         // as the line end.
         t.AppendChild(Find(t, "B"), {"D", {}, "2", {}});
       },
       "<A>\r\n    <B>\r\n        <C>1</C>\r\n        <D>2</D>\r\n    </B>\r\n</A>\r\n"},
      {"nested children into a self-closing element", "<A>\n  <B Name=\"x\" />\n</A>",
       [](TXmlText &t) {
         // There is no child to take the indent from. B stands at two spaces, so Other goes to
         // four and CustomOptions to six, and the self-closing tag is opened into a pair.
         t.AppendChild(Find(t, "B"), {"Other", {}, {}, {{"CustomOptions", {{"Value", "-dQ"}}, {}, {}}}});
       },
       "<A>\n  <B Name=\"x\">\n    <Other>\n      <CustomOptions Value=\"-dQ\"/>\n    </Other>\n  </B>\n</A>"},
      {"child into an element ending on its own line", "<A>\n  <B></B>\n</A>",
       [](TXmlText &t) {
         // The end tag shares the line with its start tag, so it has to move to a line of its own,
         // at B's indent.
         t.AppendChild(Find(t, "B"), {"C", {}, "1", {}});
       },
       "<A>\n  <B>\n    <C>1</C>\n  </B>\n</A>"},
      {"after a sibling, with tabs", "<A>\n\t<B/>\n\t<C/>\n</A>", [&](TXmlText &t) { t.InsertAfter(Find(t, "B"), x); },
       "<A>\n\t<B/>\n\t<X k=\"v\"/>\n\t<C/>\n</A>"},
      {"before a sibling, with tabs", "<A>\n\t<B/>\n\t<C/>\n</A>",
       [&](TXmlText &t) { t.InsertBefore(Find(t, "C"), x); }, "<A>\n\t<B/>\n\t<X k=\"v\"/>\n\t<C/>\n</A>"},
      {"end tags inside comments and CDATA are no end", "<A>\n  <B><!-- </B> --><![CDATA[</B>]]><C/></B>\n  <D/>\n</A>",
       [&](TXmlText &t) { t.InsertAfter(Find(t, "B"), x); },
       "<A>\n  <B><!-- </B> --><![CDATA[</B>]]><C/></B>\n  <X k=\"v\"/>\n  <D/>\n</A>"},
      {"an element holding one of its own name", "<A>\n  <B><B>1</B></B>\n</A>",
       [&](TXmlText &t) { t.InsertAfter(t.Root().child("B"), x); }, "<A>\n  <B><B>1</B></B>\n  <X k=\"v\"/>\n</A>"},
  };
  for (const TEditCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TXmlText xml("p.xml", c.Before);
    c.Edit(xml);
    // Comparing the complete text also catches a byte changed far from the edit.
    EXPECT_EQ(xml.Text(), c.After);
    // The document read again knows the new text.
    EXPECT_TRUE(xml.Root());
  }
}

TEST(ProjectXml, RefusedEditsChangeNothing) {
  const std::string text = "<A>\n  <B><C/></B>\n  <D/>\n</A>";
  TXmlText xml("p.xml", text);
  try {
    xml.SetElementText(Find(xml, "B"), "v");
    FAIL() << "markup inside was overwritten";
  } catch (const EProjectFileError &e) {
    EXPECT_STREQ(e.what(), "p.xml:2:3: <B> holds markup besides its text; its value is not changed");
    EXPECT_EQ(e.Line(), 2);
    EXPECT_EQ(e.Column(), 3);
  }
  // The explicit length keeps the NUL, at which a plain literal would end. XML 1.0 can hold
  // neither NUL nor ESC, not even as a character reference, so these values are refused rather
  // than escaped.
  EXPECT_THROW(xml.SetElementText(Find(xml, "D"), std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_THROW(xml.SetAttribute(Find(xml, "D"), "Value", "\x1b[31m"), std::invalid_argument);
  EXPECT_EQ(xml.Text(), text);
}

TEST(ProjectXml, MalformedTextNamesItsPlace) {
  // For mismatched tags the place is the name in the end tag, after its "</". In the row with the
  // two-byte character, `<B>` takes columns 3 to 5, the character 6 and "</" 7 and 8, which leaves
  // column 9 for the name.
  const struct {
    std::string Text;
    const char *Message;
  } cases[] = {
      {"<A>\n <B></C>\n</A>", "f.dproj:2:7: Start-end tags mismatch"},
      {"", "f.dproj:1:1: No document element found"},
      // The byte-order mark takes no column; a two-byte character takes one.
      {"\xEF\xBB\xBF<A>\n  <B>\xC3\xA4</C>\n</A>", "f.dproj:2:9: Start-end tags mismatch"},
      {"\xEF\xBB\xBF<A>\n<B></A>", "f.dproj:2:6: Start-end tags mismatch"},
      {std::string("\xFF\xFE<\0A\0>\0", 8),
       "f.dproj:1:1: the file is in UTF-16 or UTF-32; project files are read as UTF-8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      TXmlText xml("f.dproj", c.Text);
      ADD_FAILURE() << "read without error";
    } catch (const EProjectFileError &e) {
      EXPECT_STREQ(e.what(), c.Message);
      EXPECT_EQ(e.FileName(), "f.dproj");
    }
  }
}

TEST(ProjectXml, ExpandReferences) {
  // A lookup without a value leaves the reference as it was written, so $(Y) stays in the result,
  // as does the unclosed $(X at the end.
  const auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "X")
      return "1";
    if (name == "Self")
      return "$(Self)$(Self)"; // replacements are not expanded again
    return std::nullopt;
  };
  EXPECT_EQ(Hosts::ExpandReferences("a$(X)b$(Y)$(Self)$(X", lookup, 100), "a1b$(Y)$(Self)$(Self)$(X");
  // The input has 12 characters against a limit of 3 and still passes, so the limit is not on the
  // input. Three replacements by "1" just fit and a fourth throws.
  EXPECT_EQ(Hosts::ExpandReferences("$(X)$(X)$(X)", lookup, 3), "111");
  EXPECT_THROW(Hosts::ExpandReferences("$(X)$(X)$(X)$(X)", lookup, 3), std::length_error);
}

} // namespace

// Finding units and include files on disk the way the graph does, and reading sources with their bound.
#include "Quorvex.UsesGraph.Files.h"

#include "UsesGraphTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Quorvex::UsesGraph;
using UsesGraphTests::TTempDir;

// Each row is normalized first, and DirectoryOf and BaseNameOf are given that result, so they are
// checked on forward slashes without dot segments. A bare file name has an empty directory while a
// file in the root keeps "/", and only the last extension is dropped: "My.Unit.pas" gives
// "My.Unit".
TEST(SourcePaths, AreNormalAndSplitAsTheGraphNamesFiles) {
  const struct {
    const char *Path, *Normal, *Directory, *BaseName;
  } cases[] = {
      {"/p/src/../lib/./A.pas", "/p/lib/A.pas", "/p/lib", "A"},
      {"C:\\proj\\Unit1.pas", "C:/proj/Unit1.pas", "C:/proj", "Unit1"},
      {"/p/dir/", "/p/dir", "/p", "dir"},
      {"/A.dpr", "/A.dpr", "/", "A"},
      {"My.Unit.pas", "My.Unit.pas", "", "My.Unit"},
      {"", "", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NormalPath(c.Path), c.Normal) << c.Path;
    EXPECT_EQ(DirectoryOf(NormalPath(c.Path)), c.Directory) << c.Path;
    EXPECT_EQ(BaseNameOf(NormalPath(c.Path)), c.BaseName) << c.Path;
  }
}

TEST(TSourceFinder, FindsUnitsAlongThePathIgnoringCase) {
  const TTempDir dir;
  // These files need a case-sensitive file system: Baz.pas, BAZ.pas and baz.pas must be three
  // files in one directory. Asked for "bAz", which none of them spells, the finder takes BAZ.pas,
  // because 'A' sorts before 'a' in byte order. Write creates parent directories, so
  // "c/Qux.pas/keep" turns Qux.pas into a directory.
  for (const char *file : {"a/foo.PP", "b/Foo.pas", "b/Bar.pp", "b/bar.pas", "c/Baz.pas", "c/BAZ.pas", "c/baz.pas",
                           "c/Qux.pas/keep", "c/qux.pp"})
    dir.Write(file, "");
  // The order given here is the search order. All files are written before the first lookup
  // because the finder keeps the listings it has made.
  TSourceFinder finder({dir / "a", dir / "b", dir / "c"});
  const struct {
    const char *Unit;
    const char *Expected; // relative to the directory; null: not found
  } cases[] = {
      {"Foo", "a/foo.PP"},  // the first directory that has the unit, whatever the extension
      {"BAR", "b/bar.pas"}, // ".pas" before ".pp" within a directory
      {"baz", "c/baz.pas"}, // the name spelled as asked
      {"bAz", "c/BAZ.pas"}, // else the first in byte order
      {"Qux", "c/qux.pp"},  // a directory named like a unit is no unit
      {"Missing", nullptr}, {"", nullptr},
  };
  for (const auto &c : cases) {
    const auto found = finder.FindUnit(c.Unit);
    if (c.Expected)
      EXPECT_EQ(found.value_or("(none)"), dir / c.Expected) << c.Unit;
    else
      EXPECT_FALSE(found) << c.Unit << ": " << *found;
  }
}

TEST(TSourceFinder, FindsIncludeFilesBesideTheirParentThenAlongThePath) {
  const TTempDir dir;
  for (const char *file :
       {"src/here.inc", "inc/here.inc", "inc/there.inc", "inc/defs.inc", "Shared/Common.INC", "src/sub/deep.inc"})
    dir.Write(file, "");
  TSourceFinder finder({dir / "inc"});
  // This file is never written: only its directory counts, as the place where an include name is
  // looked up first.
  const std::string parent = dir / "src/Unit1.pas";
  // here.inc lies in both directories, and the one beside the parent wins. "defs" has no extension
  // and is found as defs.inc. Backslashes, ".." and differing case are resolved step by step, so
  // "..\shared\common.inc" leaves src and arrives at Shared/Common.INC.
  const struct {
    const char *Name;
    const char *Expected;
  } cases[] = {
      {"here.inc", "src/here.inc"},
      {"there.inc", "inc/there.inc"},
      {"defs", "inc/defs.inc"},
      {"..\\shared\\common.inc", "Shared/Common.INC"},
      {"SUB/Deep.inc", "src/sub/deep.inc"},
      {"nowhere.inc", nullptr},
      {"sub", nullptr}, // a directory
  };
  for (const auto &c : cases) {
    const auto found = finder.FindInclude(parent, c.Name);
    if (c.Expected)
      EXPECT_EQ(found.value_or("(none)"), dir / c.Expected) << c.Name;
    else
      EXPECT_FALSE(found) << c.Name << ": " << *found;
  }
  // An absolute name is taken as it stands, although the parent lies in another directory.
  EXPECT_EQ(finder.FindInclude(parent, dir / "inc/there.inc").value_or("(none)"), dir / "inc/there.inc");
  EXPECT_EQ(finder.FindRelative(dir / "src", "Sub\\DEEP.inc").value_or("(none)"), dir / "src/sub/deep.inc");
}

TEST(TSourceFinder, SeesANewFileOnlyAfterForgettingItsDirectory) {
  const TTempDir dir;
  dir.Write("lib/Old.pas", "");
  TSourceFinder finder({dir / "lib"});
  // This miss is needed: it makes the finder list lib and remember the answer, which the second
  // lookup then repeats although the file exists by now.
  EXPECT_FALSE(finder.FindUnit("New"));
  dir.Write("lib/New.pas", "");
  EXPECT_FALSE(finder.FindUnit("New")); // the listing and the answer are kept
  // Both the listing and the remembered miss for New have to go, or the last lookup would still
  // fail.
  finder.Forget(dir / "lib");
  EXPECT_EQ(finder.FindUnit("New").value_or("(none)"), dir / "lib/New.pas");
}

TEST(ReadSourceFile, DecodesUtf16AndRefusesWhatItCannotOrMustNotRead) {
  const TTempDir dir;
  std::string error;
  // The length is explicit because the text contains zero bytes: 2 for the byte order mark and 2
  // for each of the 6 characters make 14.
  const std::string utf16 = dir.Write("Wide.pas", std::string("\xFF\xFEu\0n\0i\0t\0 \0\xE4\0", 14));
  EXPECT_EQ(ReadSourceFile(utf16, error).value_or("(none)"), "unit \xC3\xA4");
  const std::string utf8 = dir.Write("Narrow.pas", "\xEF\xBB\xBFunit");
  EXPECT_EQ(ReadSourceFile(utf8, error).value_or("(none)"), "\xEF\xBB\xBFunit"); // the lexer drops the mark

  const std::string large = dir.Write("Large.pas", "");
  // One byte over the bound is the smallest size that must be refused.
  std::filesystem::resize_file(large, MaxSourceBytes + 1); // sparse: nothing is written
  EXPECT_FALSE(ReadSourceFile(large, error));
  EXPECT_EQ(error, "the file has 16777217 bytes, more than the 16777216 a source may have");

  // The same error string is passed again, so the second failure must replace the message of the
  // first.
  EXPECT_FALSE(ReadSourceFile(dir / "Gone.pas", error));
  EXPECT_EQ(error, "cannot read the file: No such file or directory");
}

} // namespace

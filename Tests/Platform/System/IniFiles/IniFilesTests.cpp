/*
 * Checks TIniFile against a real file in a temporary directory: what its readers return for
 * hand-written text, and which bytes its writers leave on disk. The fixture feeds and inspects the
 * file with plain binary streams, so expectations cover line ends, blanks and comments exactly.
 * Within a test the steps build on each other, each write starting from the file the step before
 * left behind. The later tests turn to the file system around the file: permissions, leftover
 * temporary files and links with guessable names.
 */
#include "System/IniFiles.h"

#include "TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using System::EIniFileException;
using System::TIniFile;
using testing::ElementsAre;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

class IniFileTest : public testing::Test {
protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before FIni
  // next looks at the file.
  void Put(const std::string &text) { std::ofstream(FName, std::ios::binary) << text; }
  // Binary mode keeps "\r\n" and "\n" apart in the comparisons. A file that cannot be opened gives
  // an empty string.
  std::string Get() const {
    std::ifstream in(FName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  SystemTests::TTempDir FDir;
  // Members are initialised in the order of declaration: the directory has to come before the path
  // built from it, and the path before the TIniFile that takes it.
  std::string FName = FDir / "QuorvexSettings.ini";
  TIniFile FIni{FName};
};

TEST_F(IniFileTest, AFirstWriteCreatesACrlfFile) {
  // No file exists yet, so the read has to fall back to its default instead of raising.
  EXPECT_EQ(FIni.ReadString("Config", "BaseUrl", "none"), "none");
  FIni.WriteString("Config", "BaseUrl", "http://host:8102");
  EXPECT_EQ(Get(), "[Config]\r\nBaseUrl=http://host:8102\r\n");
  FIni.WriteString("Config", "Other", "1");
  FIni.WriteString("Second", "Key", "");
  EXPECT_EQ(Get(), "[Config]\r\nBaseUrl=http://host:8102\r\nOther=1\r\n[Second]\r\nKey=\r\n");
  // A key with nothing after "=" counts as present: the empty value wins over the default.
  EXPECT_EQ(FIni.ReadString("Second", "Key", "default"), "");
}

TEST_F(IniFileTest, WritesChangeOnlyTheirLineAndKeepEverythingElseByteForByte) {
  // The text mixes what an editor may leave: a byte order mark, LF and CRLF line ends, padding
  // around "=", comments, a blank line and a last line without a line end.
  const std::string before = "\xEF\xBB\xBF; written by hand\n"
                             "[Config]\n"
                             "  BaseUrl = http://old:1  \n"
                             "; keep me\n"
                             "Extra=x\n"
                             "\n"
                             "[Other]\r\n"
                             "Key=Value\r\n"
                             "Tail=no newline";
  Put(before);
  FIni.WriteString("CONFIG", "baseurl", "http://new:2");
  std::string expected = before;
  // 26 is the length of the old line with its two leading and two trailing blanks. The "\n" after
  // it is outside the replaced range: the rewritten line loses its padding but keeps its own line
  // end.
  expected.replace(expected.find("  BaseUrl = http://old:1  "), 26, "BaseUrl=http://new:2");
  EXPECT_EQ(Get(), expected);

  // A new key goes after the section's last key, before its blank line.
  FIni.WriteString("config", "Added", "3");
  // 8 is the length of "Extra=x\n", so the insertion point is just behind that line. The added
  // line ends in CRLF even though its neighbours end in LF.
  expected.insert(expected.find("Extra=x\n") + 8, "Added=3\r\n");
  EXPECT_EQ(Get(), expected);

  // A new section goes to the end; the last line gets its line end first.
  FIni.WriteString("New", "K", "v");
  // The first CRLF closes the "Tail" line. Without it the header would be glued to "no newline"
  // and read as part of that value.
  expected += "\r\n[New]\r\nK=v\r\n";
  EXPECT_EQ(Get(), expected);

  FIni.WriteString("Other", "tail", "changed");
  // 15 is the length of "Tail=no newline". The CRLF that line gained in the previous step stays.
  expected.replace(expected.find("Tail=no newline"), 15, "Tail=changed");
  EXPECT_EQ(Get(), expected);
}

TEST_F(IniFileTest, ValuesReadAsAWindowsReaderReadsThem) {
  Put("[S]\r\n"
      "plain=value\r\n"
      "  spaced  =  inner  blanks \t\r\n"
      "double=\"quoted value\"\n"
      "single='x'\n"
      "unbalanced=\"open\n"
      "lone=\"\n"
      "equals=a=b=c\n"
      ";comment=not a key\n"
      "no equals sign\n"
      "dup=first\n"
      "DUP=second\n"
      "[T]\n"
      "plain=other section\n"
      "[s]\n"
      "late=duplicate section\n");
  struct TCase {
    const char *Key;
    const char *Expected;
  };
  // "-" is the default, so it marks a key that was not found. A value starts after the first "="
  // and loses blanks at both ends, then one matching pair of quotes; a single quote character is
  // no pair and stays. Of two equal keys the first wins, and the second [s] block is not merged
  // into [S], so "late" is not found.
  for (const TCase &c :
       {TCase{"plain", "value"}, TCase{"SPACED", "inner  blanks"}, TCase{"double", "quoted value"},
        TCase{"single", "x"}, TCase{"unbalanced", "\"open"}, TCase{"lone", "\""}, TCase{"equals", "a=b=c"},
        TCase{";comment", "-"}, TCase{"no equals sign", "-"}, TCase{"dup", "first"}, TCase{"late", "-"}})
    EXPECT_EQ(FIni.ReadString("s", c.Key, "-"), c.Expected) << c.Key;
  // Names come back trimmed, in file order and in the spelling of their first occurrence. "DUP" is
  // dropped as a repeat of "dup", and the repeated [s] likewise adds no second section below.
  EXPECT_THAT(FIni.ReadSection("S"),
              ElementsAre("plain", "spaced", "double", "single", "unbalanced", "lone", "equals", "dup"));
  EXPECT_THAT(FIni.ReadSections(), ElementsAre("S", "T"));
  EXPECT_TRUE(FIni.SectionExists("t"));
  EXPECT_FALSE(FIni.SectionExists("U"));
  EXPECT_TRUE(FIni.ValueExists("S", "DOUBLE"));
  EXPECT_FALSE(FIni.ValueExists("S", "comment"));
}

TEST_F(IniFileTest, TypedValues) {
  Put("[N]\n");
  struct TCase {
    const char *Text;
    std::int32_t Integer; // with default -99
    bool Bool;            // with default false
  };
  // Hex is taken as a 32-bit pattern, so $FFFFFFFF is -1, while $100000000 needs 33 bits and gives
  // the default. Decimal must fit the signed range: 2147483647 is read, 2147483648 is not. A bool
  // is true for any integer but 0, and text that is no integer, even "yes", gives the bool
  // default.
  for (const TCase &c :
       {TCase{"42", 42, true}, TCase{" -7 ", -7, true}, TCase{"0", 0, false}, TCase{"$1F", 31, true},
        TCase{"0x10", 16, true}, TCase{"$FFFFFFFF", -1, true}, TCase{"2147483647", 2147483647, true},
        TCase{"-2147483648", INT32_MIN, true}, TCase{"2147483648", -99, false}, TCase{"$100000000", -99, false},
        TCase{"12abc", -99, false}, TCase{"", -99, false}, TCase{"yes", -99, false}, TCase{"$", -99, false}}) {
    FIni.WriteString("N", "V", c.Text);
    EXPECT_EQ(FIni.ReadInteger("N", "V", -99), c.Integer) << c.Text;
    EXPECT_EQ(FIni.ReadBool("N", "V", false), c.Bool) << c.Text;
  }
  FIni.WriteInteger("N", "I", -12);
  FIni.WriteBool("N", "B", true);
  FIni.WriteBool("N", "C", false);
  // V still holds "$" from the last case of the loop. The header keeps the bare "\n" that Put
  // wrote, while the lines added by the class end in CRLF.
  EXPECT_EQ(Get(), "[N]\nV=$\r\nI=-12\r\nB=1\r\nC=0\r\n");
  EXPECT_TRUE(FIni.ReadBool("N", "Missing", true));
}

TEST_F(IniFileTest, DeletingKeysAndSections) {
  const std::string before = "[A]\r\nx=1\r\n; about B\r\n[B]\r\ny=2\r\n; inside B\r\nz=3\r\n[C]\r\nw=4\r\n";
  Put(before);
  // A missing key and a missing section are both silently ignored, and the file must not change by
  // a byte.
  FIni.DeleteKey("a", "missing");
  FIni.DeleteKey("missing", "x");
  EXPECT_EQ(Get(), before);
  FIni.DeleteKey("b", "Y");
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\n; about B\r\n[B]\r\n; inside B\r\nz=3\r\n[C]\r\nw=4\r\n");
  // A section runs from its header to the next header. "; about B" stands above [B], so it belongs
  // to [A] and survives, while "; inside B" goes with the section.
  FIni.EraseSection("B");
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\n; about B\r\n[C]\r\nw=4\r\n");

  fs::remove(FName);
  FIni.DeleteKey("A", "x");
  FIni.EraseSection("A");
  EXPECT_FALSE(fs::exists(FName)) << "deleting from no file creates none";
}

TEST_F(IniFileTest, BadNamesValuesAndDirectoriesRaiseAndLeaveTheFileAlone) {
  Put("[S]\r\nk=v\r\n");
  struct TCase {
    const char *Section, *Key, *Value;
  };
  // Each of these would change the structure when read back: a line break starts a new line, "="
  // in a key moves the split, a leading "[" or ";" turns the key into a header or comment, and "]"
  // ends a section name early. A blank key could not be looked up.
  for (const TCase &c : {TCase{"S", "k", "two\r\nlines"}, TCase{"S", "k", "x\ny"}, TCase{"S", "a=b", "v"},
                         TCase{"S", "", "v"}, TCase{"S", "  ", "v"}, TCase{"S", "[k]", "v"}, TCase{"S", ";k", "v"},
                         TCase{"S", "k\n", "v"}, TCase{"a]b", "k", "v"}, TCase{"a\nb", "k", "v"}})
    EXPECT_THROW(FIni.WriteString(c.Section, c.Key, c.Value), EIniFileException) << c.Section << "/" << c.Key;
  EXPECT_EQ(Get(), "[S]\r\nk=v\r\n");

  // Neither the constructor nor a read raises for a missing directory; only the write does, and
  // its message has to name the directory.
  TIniFile nowhere(FDir / "missing/dir/QuorvexSettings.ini");
  EXPECT_EQ(nowhere.ReadString("S", "k", "d"), "d");
  try {
    nowhere.WriteString("S", "k", "v");
    FAIL() << "wrote into a missing directory";
  } catch (const EIniFileException &e) {
    EXPECT_THAT(e.what(), HasSubstr(FDir / "missing/dir"));
    EXPECT_THAT(e.what(), HasSubstr("does not exist"));
  }
}

// Directory iteration has no defined order, so the names are sorted to make them comparable. Names
// starting with a dot are included, which is where temporary files tend to hide.
std::vector<std::string> NamesIn(const fs::path &directory) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// When stat fails the result is ~0u, which no masked mode can equal, so a missing file fails the
// comparison.
unsigned ModeOf(const std::string &file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
}

TEST_F(IniFileTest, AWriteKeepsTheFilesPermissionsAndLeavesNoTemporaryFile) {
  Put("[S]\r\nk=v\r\n");
  // 0604 is a mode no ordinary umask would produce, so a writer that replaces the file without
  // copying its mode is noticed.
  ASSERT_EQ(chmod(FName.c_str(), 0604), 0);
  FIni.WriteString("S", "k", "w");
  EXPECT_EQ(ModeOf(FName), 0604u);
  EXPECT_THAT(NamesIn(FDir.Path()), ElementsAre("QuorvexSettings.ini"));

  // A first write creates the file as any new file there: 0666 less the umask.
  for (const mode_t mask : {022u, 077u, 002u}) {
    // The mask is printed in decimal (022 gives "fresh18.ini"), so every pass has its own name and
    // really is a first write.
    const std::string fresh = FDir / ("fresh" + std::to_string(mask) + ".ini");
    // The umask belongs to the whole process, so it is put back right after the write. Expected
    // modes are 0644, 0600 and 0664 for the three masks.
    const mode_t saved = umask(mask);
    TIniFile(fresh).WriteString("S", "k", "v");
    umask(saved);
    EXPECT_EQ(ModeOf(fresh), 0666u & ~mask) << std::oct << mask;
  }
}

// Links planted beside the file under every name a predictable writer would pick (the old writer's
// ".<name>.<pid>.<n>.tmp") are neither followed nor replaced: the file they point to outside stays as it was, and
// the write goes through.
TEST_F(IniFileTest, AWriteFollowsNoLinkPlantedBesideTheFile) {
  SystemTests::TTempDir outside;
  const std::string victim = outside / "victim";
  std::ofstream(victim) << "precious";
  std::vector<std::string> planted = {".QuorvexSettings.ini.tmp", "QuorvexSettings.ini.tmp"};
  for (int n = 0; n < 4096; ++n)
    planted.push_back(".QuorvexSettings.ini." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp");
  for (const std::string &name : planted)
    fs::create_symlink(victim, FDir.Path() / name);

  FIni.WriteString("Config", "BaseUrl", "http://host:8102");
  // The first write creates the file and the second replaces an existing one, so both ways pass
  // the planted links.
  FIni.WriteString("Config", "BaseUrl", "http://host:8103");

  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_FALSE(fs::is_symlink(FName));
  EXPECT_EQ(Get(), "[Config]\r\nBaseUrl=http://host:8103\r\n");
  for (const std::string &name : planted)
    ASSERT_EQ(fs::read_symlink(FDir.Path() / name), victim) << name;
  // The directory may now hold the links and the settings file, nothing more. The list is sorted
  // to match the order NamesIn returns.
  planted.push_back("QuorvexSettings.ini");
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(NamesIn(FDir.Path()), planted) << "nothing else is left behind";
}

} // namespace

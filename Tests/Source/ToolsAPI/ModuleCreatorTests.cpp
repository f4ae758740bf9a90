/*
 * Checks the module creator that shows a text in an IDE tab and the file system that such a tab
 * belongs to. The creator gives fixed answers and hands out the text through `NewImplSource`; it
 * names its file system by the id string that `TTextFileSystem` reports, which is the link between
 * the two. That file system reports success for rename and delete without touching the disk, which
 * is also checked against a real file.
 */
#include "ToolsAPI.ModuleCreator.h"

#include "FakeIde.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ToolsAPI;
namespace fs = std::filesystem;

namespace {

// The line breaks, the tab and the non-ASCII letter make a conversion of the text on its way to
// the tab visible in the comparison.
const std::string FailureText = "Expected: 1\r\nActual: 2\r\n\tat Ünit1.pas:12";

std::string Text(bool value) { return value ? "true" : "false"; }
// Tells only whether a pointer is set, so that answers which are objects fit into the same table
// of strings as the others.
template <class T> std::string Text(const std::shared_ptr<T> &p) { return p ? "an object" : "none"; }

struct TAnswer {
  const char *Operation;
  std::function<std::string(IOTAModuleCreator &)> Ask;
  std::string Expected;
};

TEST(TextModuleCreatorTest, DescribesAnExistingNamedModuleOfTheVirtualFileSystem) {
  const std::vector<TAnswer> answers = {
      {"creator type", [](IOTAModuleCreator &c) { return c.GetCreatorType(); }, "Text"},
      {"existing", [](IOTAModuleCreator &c) { return Text(c.GetExisting()); }, "true"},
      {"file system", [](IOTAModuleCreator &c) { return c.GetFileSystem(); }, "Quorvex.FileSystem"},
      {"owner", [](IOTAModuleCreator &c) { return Text(c.GetOwner()); }, "none"},
      {"unnamed", [](IOTAModuleCreator &c) { return Text(c.GetUnnamed()); }, "false"},
      {"ancestor name", [](IOTAModuleCreator &c) { return c.GetAncestorName(); }, ""},
      {"interface file name", [](IOTAModuleCreator &c) { return c.GetIntfFileName(); }, ""},
      {"form name", [](IOTAModuleCreator &c) { return c.GetFormName(); }, ""},
      {"implementation file name", [](IOTAModuleCreator &c) { return c.GetImplFileName(); }, "Quorvex.Failure"},
      {"main form", [](IOTAModuleCreator &c) { return Text(c.GetMainForm()); }, "false"},
      {"show form", [](IOTAModuleCreator &c) { return Text(c.GetShowForm()); }, "false"},
      {"show source", [](IOTAModuleCreator &c) { return Text(c.GetShowSource()); }, "true"},
      {"new form file", [](IOTAModuleCreator &c) { return Text(c.NewFormFile("Form1", "TForm")); }, "none"},
      {"new interface source", [](IOTAModuleCreator &c) { return Text(c.NewIntfSource("Unit1", "Form1", "TForm")); },
       "none"},
      {"new implementation source",
       [](IOTAModuleCreator &c) { return c.NewImplSource("Unit1", "Form1", "TForm")->GetSource(); }, FailureText},
  };
  // One creator answers all rows in turn, so a question that altered a later answer would be
  // noticed.
  TTextModuleCreator creator(FailureText);
  for (const auto &a : answers)
    EXPECT_EQ(a.Ask(creator), a.Expected) << a.Operation;
  EXPECT_NO_THROW(creator.FormCreated(nullptr));
}

TEST(TextModuleCreatorTest, ImplementationSourceIsTheContentMadeOnce) {
  TTextModuleCreator creator(FailureText);
  const auto first = creator.NewImplSource({}, {}, {});
  // Compares pointers, not texts: the creator must return the same object again, whatever names it
  // is given.
  EXPECT_EQ(creator.NewImplSource("Other", "Form2", "TFrame"), first);
  EXPECT_EQ(first->GetAge(), -1);
}

TEST(TextModuleCreatorTest, TheIdeOpensTheTextAsATab) {
  FakeIde::TFakeIde ide;
  const auto module = ide.Modules->CreateModule(std::make_shared<TTextModuleCreator>(FailureText));
  ASSERT_TRUE(module);
  EXPECT_EQ(module->GetFileName(), "Quorvex.Failure");
  // The cast reaches the fake's source editor, where the text that the IDE took from the creator
  // can be read.
  const auto fake = std::dynamic_pointer_cast<FakeIde::TFakeModule>(module);
  ASSERT_TRUE(fake && fake->SourceEditor());
  EXPECT_EQ(fake->SourceEditor()->Text, FailureText);
}

TEST(TextFileSystemTest, AnswersTheSameForEveryName) {
  TTextFileSystem fileSystem;
  EXPECT_EQ(fileSystem.GetIDString(), "Quorvex.FileSystem");
  EXPECT_FALSE(fileSystem.IsFileBased());
  for (const std::string name : {"Quorvex.Failure", "", "Some Dir/Unit1.pas"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fileSystem.GetFileStream(name, 0), nullptr);
    EXPECT_EQ(fileSystem.FileAge(name), -1);
    EXPECT_TRUE(fileSystem.RenameFile(name, name + ".bak"));
    EXPECT_TRUE(fileSystem.IsReadonly(name));
    EXPECT_TRUE(fileSystem.DeleteFile(name));
    EXPECT_FALSE(fileSystem.FileExists(name));
    EXPECT_EQ(fileSystem.GetTempFileName(name), name);
    EXPECT_EQ(fileSystem.GetBackupFileName(name), name);
  }
}

TEST(TextFileSystemTest, RenameAndDeleteTouchNoFile) {
  SystemTests::TTempDir dir;
  const auto file = dir / "Unit1.pas";
  const auto renamed = dir / "Unit2.pas";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the checks.
  std::ofstream(file) << "unit Unit1;";
  TTextFileSystem fileSystem;

  // The file does exist on disk; the answer must still be false, because this file system does not
  // look there.
  EXPECT_FALSE(fileSystem.FileExists(file));
  EXPECT_TRUE(fileSystem.RenameFile(file, renamed));
  EXPECT_TRUE(fileSystem.DeleteFile(file));

  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(renamed));
}

TEST(TextModuleCreatorTest, NamesTheFileSystemThatTheTabsLiveIn) {
  TTextModuleCreator creator("text");
  TTextFileSystem fileSystem;
  // Compares the two answers with each other, so changing one id without the other fails here even
  // if the literal in its own test was changed along with it.
  EXPECT_EQ(creator.GetFileSystem(), fileSystem.GetIDString());
}

} // namespace

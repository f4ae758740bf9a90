// Files changed on disk by other programs, seen through inotify and handed to the main loop: saves of open
// modules, changes of files that are not open, and the watcher's own bounds.
#include "HostTestSupport.h"

#include "FileWatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace HostTests;
using Host::EFileWatchError;
using Host::TFileWatcher;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::chrono::seconds Patience(10);

// Changes the host reported through OnFileChanged, in order.
struct TChanges {
  explicit TChanges(Host::THostEditor &editor) {
    editor.OnFileChanged = [this](const std::string &path) { Paths.push_back(path); };
  }
  bool Has(const std::string &path) const { return std::find(Paths.begin(), Paths.end(), path) != Paths.end(); }
  std::vector<std::string> Paths;
};

// How another program saves: in place, or through a new file renamed over the old one.
void SaveInPlace(const TTempDir &dir, const std::string &relative, const std::string &text) {
  dir.Write(relative, text);
}
void SaveByRename(const TTempDir &dir, const std::string &relative, const std::string &text) {
  const std::string temporary = dir.Write(relative + ".new~", text);
  fs::rename(temporary, dir / relative);
}

TEST(HostEditorDisk, AnotherProgramsSaveReachesTheModuleAsASave) {
  for (const auto save : {&SaveInPlace, &SaveByRename}) {
    SCOPED_TRACE(save == &SaveInPlace ? "in place" : "by rename");
    THostFixture host;
    TChanges changes(*host.Editor);
    const auto module = host.Editor->OpenModule(host.Dir.Write("Calc.pas", "unit Calc;\n"));
    host.Attach(module);
    host.TakeLog();

    save(host.Dir, "Calc.pas", "unit Calc; // from another editor\n");
    ASSERT_TRUE(host.Loop.WaitUntil([&] { return changes.Has(module->GetFileName()); }, Patience));
    EXPECT_EQ(module->Text(), "unit Calc; // from another editor\n");
    EXPECT_FALSE(module->IsModified());
    EXPECT_THAT(host.TakeLog(),
                ElementsAre("editor Modified", "module Modified", "editor AfterSave", "module AfterSave"));
  }
}

TEST(HostEditorDisk, OwnSavesAreNotReportedAgain) {
  THostFixture host;
  TChanges changes(*host.Editor);
  const auto module = host.Editor->OpenModule(host.Dir.Write("Calc.pas", "unit Calc;\n"));
  host.Attach(module);
  module->Edit("unit Calc; // saved here\n");
  ASSERT_TRUE(module->Save());
  host.TakeLog();

  // The kernel reports in order: once a later write arrives, whatever the save caused has arrived before it.
  const std::string sentinel = host.Dir.Write("Sentinel.txt", "after the save");
  ASSERT_TRUE(host.Loop.WaitUntil([&] { return changes.Has(sentinel); }, Patience));
  EXPECT_THAT(changes.Paths, ElementsAre(sentinel)); // neither the module nor the save's temporary file
  EXPECT_THAT(host.TakeLog(), IsEmpty());
}

TEST(HostEditorDisk, UnsavedChangesAreKeptWhenTheFileChangesOnDisk) {
  THostFixture host;
  TChanges changes(*host.Editor);
  const auto module = host.Editor->OpenModule(host.Dir.Write("Calc.pas", "unit Calc;\n"));
  host.Attach(module);
  module->Edit("unit Calc; // not saved yet\n");
  host.TakeLog();

  host.Dir.Write("Calc.pas", "unit Calc; // from another editor\n");
  ASSERT_TRUE(host.Loop.WaitUntil([&] { return changes.Has(module->GetFileName()); }, Patience));
  EXPECT_EQ(module->Text(), "unit Calc; // not saved yet\n");
  EXPECT_TRUE(module->IsModified());
  EXPECT_THAT(host.TakeLog(), IsEmpty());
  ASSERT_TRUE(module->Save()); // the developer's text wins
  EXPECT_EQ(TTempDir::Read(module->GetFileName()), "unit Calc; // not saved yet\n");
}

TEST(HostEditorDisk, WatchesTheDirectoriesOfOpenModulesAndThoseTheHostNames) {
  THostFixture host;
  TChanges changes(*host.Editor);
  std::vector<std::string> errors;
  host.Editor->OnError = [&errors](const std::string &message) { errors.push_back(message); };
  const auto module = host.Editor->OpenModule(host.Dir.Write("src/Calc.pas", "unit Calc;\n"));
  EXPECT_TRUE(host.Editor->IsWatching(host.Dir / "src"));

  // A file that is not open, beside an open one and in a directory the host watches.
  host.Dir.Write("other/keep", "");
  host.Editor->WatchDirectory(host.Dir / "other/");
  const std::string beside = host.Dir.Write("src/Helper.pas", "unit Helper;\n");
  const std::string other = host.Dir.Write("other/Data.inc", "{ data }\n");
  ASSERT_TRUE(host.Loop.WaitUntil([&] { return changes.Has(beside) && changes.Has(other); }, Patience));

  // Watches are counted: the module's directory goes with its last module, the host's with its last unwatch.
  host.Editor->WatchDirectory(host.Dir / "other");
  host.Editor->UnwatchDirectory(host.Dir / "other");
  EXPECT_TRUE(host.Editor->IsWatching(host.Dir / "other"));
  host.Editor->UnwatchDirectory(host.Dir / "other");
  EXPECT_FALSE(host.Editor->IsWatching(host.Dir / "other"));
  ASSERT_TRUE(host.Editor->CloseModule(module));
  EXPECT_FALSE(host.Editor->IsWatching(host.Dir / "src"));

  EXPECT_THAT([&] { host.Editor->WatchDirectory(host.Dir / "missing"); },
              ::testing::ThrowsMessage<EFileWatchError>(HasSubstr("no such directory")));
  EXPECT_THAT(errors, IsEmpty());
}

TEST(FileWatcher, KeepsToItsBoundsAndReportsEveryNameOfADirectory) {
  TTempDir dir;
  Vcl::TDeterministicLoop loop;
  std::vector<std::string> paths;
  TFileWatcher watcher(
      loop, [&paths](const std::string &path) { paths.push_back(path); }, {}, 2);
  dir.Write("real/x", "");
  fs::create_directory_symlink(dir / "real", dir / "link");
  watcher.Add(dir / "real");
  watcher.Add(dir / "real"); // once
  EXPECT_THAT([&] { watcher.Add(dir / "real/x"); },
              ::testing::ThrowsMessage<EFileWatchError>(HasSubstr("not a directory")));
  watcher.Add(dir / "link"); // the same directory under a second name
  EXPECT_EQ(watcher.DirectoryCount(), 2u);
  dir.Write("third/x", "");
  EXPECT_THAT([&] { watcher.Add(dir / "third"); },
              ::testing::ThrowsMessage<EFileWatchError>(HasSubstr("already 2 directories are watched")));

  dir.Write("real/Unit1.pas", "unit Unit1;");
  ASSERT_TRUE(loop.WaitUntil([&] { return paths.size() >= 2; }, Patience));
  EXPECT_THAT(paths, ElementsAre(dir / "real/Unit1.pas", dir / "link/Unit1.pas"));

  // One name removed, the other still reports.
  watcher.Remove(dir / "link");
  paths.clear();
  dir.Write("real/Unit2.pas", "unit Unit2;");
  ASSERT_TRUE(loop.WaitUntil([&] { return !paths.empty(); }, Patience));
  EXPECT_THAT(paths, ElementsAre(dir / "real/Unit2.pas"));
}

TEST(FileWatcher, ABatchStillQueuedWhenTheWatcherGoesIsDropped) {
  TTempDir dir;
  Vcl::TDeterministicLoop loop;
  bool reported = false;
  {
    TFileWatcher watcher(loop, [&reported](const std::string &) { reported = true; });
    watcher.Add(dir / "");
    dir.Write("Unit1.pas", "unit Unit1;");
    // Wait (bounded) for the thread to queue its batch, without letting the loop run it.
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (loop.QueuedCount() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_EQ(loop.QueuedCount(), 1u);
  }
  EXPECT_EQ(loop.ProcessMessages(), 1u);
  EXPECT_FALSE(reported);
}

} // namespace

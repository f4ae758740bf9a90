// The client configuration files through the in-memory IDE, in temporary directories.
#include "Quorvex.GUI.ClientConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "FakeIde.h"
#include "System/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvex;

// Binary mode keeps the CRLF pairs, which the expected texts spell out. A file that can't be
// opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content, but makes no directories: with the parent missing nothing is written
// and no error is raised, so callers create the directory first.
void WriteFile(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Tells a replaced file from one left alone: a new file swapped in under the name has another
// inode, while writing in place would keep it. A missing file gives 0, so creating it also shows
// as a change.
ino_t Inode(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes what a listener writes and records the notices it gets.
class TRecordingListener : public IQuorvexListener {
public:
  void Start(const TListenerLog &) override {}
  void WriteClientSettings(const IOTAProjectPtr &, System::TCustomIniFile &ini) override {
    if (BaseUrl)
      ini.WriteString("Config", "BaseUrl", *BaseUrl);
    else
      ini.DeleteKey("Config", "BaseUrl");
  }
  // Keeps the file name only, one entry per call, so the size of Notices is the number of
  // notifications since the last clear.
  void ClientSettingsChanged(const IOTAProjectPtr &, const std::string &fileName) override {
    Notices.push_back(fileName);
  }
  void ProjectChanged(const IOTAProjectPtr &) override {}
  void ApplySettings(const TQuorvexSettings &) override {}
  void DeliverQueued() override {}

  // Tests change this between writes. A reset optional makes the listener delete its key, which
  // differs from writing an empty value.
  std::optional<std::string> BaseUrl = "http://build-host:8102"; // nothing: not listening
  std::vector<std::string> Notices;
};

class ClientConfig : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so it needs this writable string, which
    // afterwards holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "quorvex-cfg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // The registry store of this test, so the web framework's key is the test's own.
    if (const char *old = std::getenv("XDG_CONFIG_HOME"))
      FOldConfigHome = old;
    setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);

    FProject = FIde.AddProject((FDir / "src" / "Tests.dproj").string());
    FProject->AddStandardConfigurations("QUORVEX");
    FProject->Options->SetActiveConfiguration(FProject->Options->Configuration("Debug"));
    // The target name is fixed text, so the ini file stays in this directory even when a test
    // activates Release or changes the platform.
    FProject->SetTargetName((FDir / "out" / "Win32" / "Debug" / "Tests.exe").string());
    FListener = std::make_shared<TRecordingListener>();
    // The test and the window share this one listener object, so a test can set BaseUrl before a
    // write and read Notices after it.
    FListeners = {FListener};
    FForm = std::make_unique<TClientConfig>(FListeners);
  }
  void TearDown() override {
    // The window goes first, while its directory and the redirected environment still exist.
    FForm.reset();
    if (FOldConfigHome)
      setenv("XDG_CONFIG_HOME", FOldConfigHome->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // With an error code remove_all reports failure instead of throwing, so leftovers can't fail a
    // test.
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }

  // Must name the directory of the target set in SetUp; change both together.
  fs::path IniPath() const { return FDir / "out" / "Win32" / "Debug" / "QuorvexSettings.ini"; }
  // The values go on Base, and tests expect them to hold with Debug as well as Release active.
  void MakeTMSWebProject(const std::string &outputPath) {
    FProject->Options->Configuration("Base")->SetValue("TMSWebProject", "2");
    FProject->Options->Configuration("Base")->SetValue("TMSWebOutputPath", outputPath);
  }
  // Passing true creates the key when it is missing. A failed assertion here leaves only this
  // helper, and the calling test goes on.
  void SetRegistryOutputPath(const std::string &path) {
    System::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("\\Software\\TMSSoftware\\TMS WEB Core", true));
    registry.WriteString("OutputPath", path);
  }
  void Activate(const std::string &configuration) {
    FProject->Options->SetActiveConfiguration(FProject->Options->Configuration(configuration));
  }

  fs::path FDir;
  std::optional<std::string> FOldConfigHome;
  FakeIde::TFakeIde FIde;
  std::shared_ptr<FakeIde::TFakeProject> FProject;
  std::shared_ptr<TRecordingListener> FListener;
  std::vector<IQuorvexListenerPtr> FListeners;
  std::unique_ptr<TClientConfig> FForm;
};

TEST_F(ClientConfig, FirstWriteCreatesTheDirectoryAndTheFileAndNotifies) {
  ASSERT_FALSE(fs::exists(IniPath().parent_path()));
  FForm->WriteClientConfig(FProject);
  EXPECT_EQ(ReadFile(IniPath()), "[Config]\r\nBaseUrl=http://build-host:8102\r\n");
  EXPECT_EQ(FListener->Notices, std::vector<std::string>{IniPath().string()});
  EXPECT_FALSE(fs::exists(FDir / "src" / "QuorvexSettings.json")) << "not a web project";
}

// The new value takes the old one's place: key order, the blank line, the comment and the section
// after it must all survive byte for byte.
TEST_F(ClientConfig, KeepsOtherSectionsKeysAndComments) {
  fs::create_directories(IniPath().parent_path());
  WriteFile(IniPath(), "; written by hand\r\n[Logging]\r\nLevel=3\r\n\r\n[Config]\r\nTimeout=5\r\n"
                       "BaseUrl=http://old-host:8105\r\n[Tail]\r\nX=1\r\n");
  FForm->WriteClientConfig(FProject);
  EXPECT_EQ(ReadFile(IniPath()), "; written by hand\r\n[Logging]\r\nLevel=3\r\n\r\n[Config]\r\nTimeout=5\r\n"
                                 "BaseUrl=http://build-host:8102\r\n[Tail]\r\nX=1\r\n");
}

// Each step writes the configuration once; the listener's notices tell whether the window saw a change.
TEST_F(ClientConfig, NotifiesWhenTheFileOrThePlatformAndConfigurationChange) {
  struct TStep {
    const char *What;
    std::function<void()> Do;
    bool Notified;
    bool Rewritten;
  };
  // The steps share one window and one file, so their order matters: each is judged against the
  // state the previous one left. Notice and rewrite are independent. Switching to Release notifies
  // with the file untouched, while deleting the key rewrites it without a notice.
  const std::vector<TStep> steps = {
      {"first write", [] {}, true, true},
      {"same port, same configuration", [] {}, false, false},
      {"switched to Release", [this] { Activate("Release"); }, true, false},
      {"Release again", [] {}, false, false},
      {"back to Debug", [this] { Activate("Debug"); }, true, false},
      {"host name now in capitals", [this] { FListener->BaseUrl = "http://BUILD-HOST:8102"; }, true, true},
      {"another platform", [this] { FProject->Platform = "Win64"; }, true, false},
      {"the project set again", [this] { FForm->ProjectChanged(); }, true, false},
      {"listener stopped: key deleted", [this] { FListener->BaseUrl.reset(); }, false, true},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.What);
    step.Do();
    // Taken after the step's action and before the write, so only the write can change it. In the
    // first step it is 0, as no file exists yet.
    const ino_t before = Inode(IniPath());
    FListener->Notices.clear();
    FForm->WriteClientConfig(FProject);
    EXPECT_EQ(FListener->Notices.size(), step.Notified ? 1u : 0u);
    EXPECT_EQ(Inode(IniPath()) != before, step.Rewritten);
  }
  // Deleting the last key leaves the section header behind.
  EXPECT_EQ(ReadFile(IniPath()), "[Config]\r\n");
}

TEST_F(ClientConfig, CachedIniFileCountsOnlyWritesThatChangeAValue) {
  fs::create_directories(FDir / "ini");
  const fs::path name = FDir / "ini" / "a.ini";
  WriteFile(name, "[S]\r\nText=abc\r\nNumber=42\r\nFlag=1\r\n");
  struct TCase {
    const char *What;
    std::function<void(TCachedIniFile &)> Write;
    bool Changed;
    bool FileKept; // byte for byte
  };
  // Names compare without regard to case, values with it. Empty text for a missing key counts as
  // equal and adds nothing. Deleting a key alters the file but leaves Changed() false, which fits
  // the missing notice when a listener stops.
  const std::vector<TCase> cases = {
      {"equal text", [](TCachedIniFile &ini) { ini.WriteString("S", "Text", "abc"); }, false, true},
      {"section and key in other case", [](TCachedIniFile &ini) { ini.WriteString("s", "TEXT", "abc"); }, false, true},
      {"text in other case", [](TCachedIniFile &ini) { ini.WriteString("S", "Text", "ABC"); }, true, false},
      {"empty text for a missing key", [](TCachedIniFile &ini) { ini.WriteString("S", "Missing", ""); }, false, true},
      {"new key", [](TCachedIniFile &ini) { ini.WriteString("S", "New", "v"); }, true, false},
      {"equal integer", [](TCachedIniFile &ini) { ini.WriteInteger("S", "Number", 42); }, false, true},
      {"other integer", [](TCachedIniFile &ini) { ini.WriteInteger("S", "Number", 43); }, true, false},
      {"equal Boolean", [](TCachedIniFile &ini) { ini.WriteBool("S", "Flag", true); }, false, true},
      {"deleted key", [](TCachedIniFile &ini) { ini.DeleteKey("S", "Text"); }, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const std::string before = ReadFile(name);
    TCachedIniFile ini(name.string());
    c.Write(ini);
    EXPECT_EQ(ini.Changed(), c.Changed);
    // Read while the ini object is still alive, so a write has to reach the disk without waiting
    // for its destruction.
    EXPECT_EQ(ReadFile(name) == before, c.FileKept);
    // Restores the starting text, so no case depends on an earlier one.
    WriteFile(name, "[S]\r\nText=abc\r\nNumber=42\r\nFlag=1\r\n");
  }
}

TEST_F(ClientConfig, TMSWebOutputPathFromTheConfigurationOrTheRegistry) {
  const std::string absolute = (FDir / "web" / "$(Platform)").string();
  struct TCase {
    const char *What;
    std::string ConfigValue;
    std::string RegistryValue;
    std::string Configuration;
    fs::path Expected; // empty: no file
  };
  // Backslashes act as separators and $(Platform) becomes TMSWeb, so "$(Platform)\$(Config)" under
  // Debug gives src/TMSWeb/Debug. Relative paths start at the project's directory, while the
  // absolute registry path is used as it is. An empty value counts as not set.
  const std::vector<TCase> cases = {
      {"relative to the project", "$(Platform)\\$(Config)", "", "Debug", FDir / "src" / "TMSWeb" / "Debug"},
      {"names in any case", "$(platformtmsweb)\\$(CONFIG)", "", "Release", FDir / "src" / "TMSWeb" / "Release"},
      {"both platform names", "$(PlatformTMSWeb)-$(Platform)", "", "Debug", FDir / "src" / "TMSWeb-TMSWeb"},
      {"registry default", "", absolute + "/$(Config)", "Debug", FDir / "web" / "TMSWeb" / "Debug"},
      {"configuration before registry", "cfg", absolute, "Debug", FDir / "src" / "cfg"},
      {"no output path anywhere", "", "", "Debug", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    MakeTMSWebProject(c.ConfigValue);
    SetRegistryOutputPath(c.RegistryValue);
    Activate(c.Configuration);
    // Both possible output trees are removed, so a file from an earlier case can't satisfy this
    // one.
    fs::remove_all(FDir / "src");
    fs::remove_all(FDir / "web");
    FForm->WriteClientConfig(FProject);
    EXPECT_TRUE(fs::exists(IniPath()));
    if (c.Expected.empty()) {
      EXPECT_FALSE(fs::exists(FDir / "src")) << "no directory is made without an output path";
    } else {
      EXPECT_EQ(ReadFile(c.Expected / "QuorvexSettings.json"), R"({ "baseUrl": "http://build-host:8102" })");
    }
  }
}

TEST_F(ClientConfig, TMSWebFileIsRewrittenOnEveryRunAndCarriesAnEmptyUrlWithoutListener) {
  MakeTMSWebProject("www");
  const fs::path json = FDir / "src" / "www" / "QuorvexSettings.json";
  FForm->WriteClientConfig(FProject);
  // This is 46 bytes against 39 for the real text, so a write without truncation would leave 7
  // stale bytes. The URL hasn't changed since the first write, so the file must be rewritten
  // regardless.
  WriteFile(json, "stale content that is longer than the real one");
  FForm->WriteClientConfig(FProject);
  EXPECT_EQ(ReadFile(json), R"({ "baseUrl": "http://build-host:8102" })");

  FListener->BaseUrl.reset();
  FForm->WriteClientConfig(FProject);
  EXPECT_EQ(ReadFile(json), R"({ "baseUrl": "" })");
}

TEST(TMSWebConfigText, IsOneLineWithTheUrlAsAJsonString) {
  EXPECT_EQ(TMSWebConfigText("http://host:8102"), R"({ "baseUrl": "http://host:8102" })");
  EXPECT_EQ(TMSWebConfigText(""), R"({ "baseUrl": "" })");
  // The input holds one quote and one backslash; the raw literal shows each with the backslash
  // JSON puts before it.
  EXPECT_EQ(TMSWebConfigText("http://a\"b\\c"), R"({ "baseUrl": "http://a\"b\\c" })");
}

TEST_F(ClientConfig, ErrorsPropagateAndNotifyNoOne) {
  struct TCase {
    const char *What;
    std::function<void()> Arrange;
  };
  // The file case comes last because the blocking file stays on disk and would make later writes
  // fail too. The lambdas capture this, so they act on whichever project FProject holds when
  // called.
  const std::vector<TCase> cases = {
      {"no project options", [this] { FProject->RemoveOptions(); }},
      {"no target name", [this] { FProject->SetTargetName(""); }},
      {"a file where the directory should be",
       [this] {
         // Only out is created, leaving the name Win32 free for a plain file, under which Debug
         // can't be made.
         fs::create_directories(FDir / "out");
         WriteFile(FDir / "out" / "Win32", "x");
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    c.Arrange();
    EXPECT_ANY_THROW(FForm->WriteClientConfig(FProject));
    EXPECT_TRUE(FListener->Notices.empty());
    // The case has spoiled its project, so the next one starts with a fresh one aimed at the same
    // target.
    FProject = FIde.AddProject((FDir / "src" / "Other.dproj").string());
    FProject->AddStandardConfigurations("QUORVEX");
    FProject->SetTargetName((FDir / "out" / "Win32" / "Debug" / "Tests.exe").string());
  }
}

} // namespace

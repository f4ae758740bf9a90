/*
 * Checks that settings records survive the trip through a registry store, and what loading does
 * with missing, odd or mistyped values. The fixture gives each test its own store path. LoadNow
 * and SaveNow open a new registry object per call, while Key opens the same store for reading and
 * writing single values by hand. The records Some and Other serve as two recognisable contents,
 * compared as a whole with the loaded record. The last test has two child processes save while the
 * parent loads.
 */
#include "Quorvex.Settings.h"

#include "FakeIde.h"
#include "System/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quorvex;
namespace fs = std::filesystem;

namespace {

// Fields not set here keep the record's own initial values, which are thereby part of what is
// expected.
TQuorvexSettings ExpectedDefaults() {
  TQuorvexSettings s;
  s.PortMin = 8102;
  s.PortMax = 8112;
  s.IdleTime = 2;
  s.Configuration = "Test";
  s.TestRunningTimerInterval = 1000;
  s.RunAffectedFirst = false;
  s.RunAllAfterAffected = true;
  return s;
}

// A record in which every field differs from the defaults and from Other().
TQuorvexSettings Some() {
  TQuorvexSettings s;
  s.PortMin = 9000;
  s.PortMax = 9010;
  s.HostName = "build-box";
  s.IdleTime = 5;
  s.RunSilent = true;
  s.HidePassed = true;
  s.HideSkipped = false;
  s.HideWarnings = true;
  s.RunTriggers = {TRunTrigger::AfterSave};
  s.ShowFilter = true;
  s.ShowProgress = false;
  s.Configuration = "UnitTests";
  s.DurationWidth = 77;
  // Has to stay at the default of 1000, here and in Other: saving leaves this field out, so
  // another value would not load back and the whole-record comparisons would fail.
  s.TestRunningTimerInterval = 1000;
  s.RunAffectedFirst = true;
  s.RunAllAfterAffected = false;
  return s;
}

TQuorvexSettings Other() {
  TQuorvexSettings s;
  s.PortMin = 7000;
  s.PortMax = 7005;
  s.HostName = "laptop";
  s.IdleTime = 9;
  s.RunSilent = false;
  s.HidePassed = false;
  s.HideSkipped = true;
  s.HideWarnings = false;
  s.RunTriggers = {TRunTrigger::AfterIdle, TRunTrigger::AfterSave};
  s.ShowFilter = false;
  s.ShowProgress = true;
  s.Configuration = "Debug";
  s.DurationWidth = -3;
  s.TestRunningTimerInterval = 1000;
  s.RunAffectedFirst = true;
  s.RunAllAfterAffected = true;
  return s;
}

class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep tests apart that run at the same time in several
    // processes.
    FDir = fs::temp_directory_path() / ("quorvex-settings-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left. The directory is not
    // created here, so a test begins without a store.
    fs::remove_all(FDir);
    StorePath = (FDir / "registry.db").string();
  }
  void TearDown() override { fs::remove_all(FDir); }

  // The settings key, opened for writing values by hand.
  System::TRegistry &Key() {
    // Opened on first use, because opening creates the key and some tests need it absent at first.
    // The path is fixed to version 1.0 and does not follow a change of BaseRegistryKey.
    if (!FKey) {
      FKey = std::make_unique<System::TRegistry>(StorePath);
      EXPECT_TRUE(FKey->OpenKey("\\Software\\FakeIde\\1.0\\Quorvex", true));
    }
    return *FKey;
  }
  TQuorvexSettings LoadNow() {
    System::TRegistry registry(StorePath);
    TQuorvexSettings s;
    Load(s, registry);
    return s;
  }
  void SaveNow(const TQuorvexSettings &s) {
    System::TRegistry registry(StorePath);
    Save(s, registry);
  }

  FakeIde::TFakeIde Ide;
  std::string StorePath;

private:
  fs::path FDir;
  std::unique_ptr<System::TRegistry> FKey;
};

} // namespace

TEST_F(SettingsTest, DefaultsStandWithoutKeyOrValues) {
  // Starts from a record full of other values, so a field that Load failed to reset would show.
  TQuorvexSettings s = Other();
  System::TRegistry registry(StorePath);
  Load(s, registry);
  EXPECT_EQ(s, ExpectedDefaults());
  EXPECT_FALSE(registry.KeyExists("\\Software\\FakeIde\\1.0\\Quorvex")); // loading creates nothing

  Key().WriteString("Unrelated", "x");
  EXPECT_EQ(LoadNow(), ExpectedDefaults());
}

TEST_F(SettingsTest, SavedRecordsLoadBackUnderTheIdesKey) {
  SaveNow(Some());
  EXPECT_EQ(LoadNow(), Some());
  SaveNow(Other());
  EXPECT_EQ(LoadNow(), Other());

  Ide.Services->BaseRegistryKey = "Software\\FakeIde\\2.0";
  EXPECT_EQ(LoadNow(), ExpectedDefaults()); // another IDE version has its own copy
  // Key still points at version 1.0, so these reads show that the first copy was left untouched.
  EXPECT_EQ(Key().ReadInteger("PortMin"), 7000);
  EXPECT_EQ(Key().ReadString("Configuration"), "Debug");
  // The set is stored as bits: AfterIdle counts 1 and AfterSave counts 2, so both give 3.
  EXPECT_EQ(Key().ReadInteger("RunTriggers"), 3);
  EXPECT_FALSE(Key().ValueExists("TestRunningTimerInterval"));
}

TEST_F(SettingsTest, FormerRunTriggerIsMigrated) {
  Key().WriteInteger("RunTrigger", 3);
  const TQuorvexSettings s = LoadNow();
  EXPECT_EQ(s.RunTriggers, (TRunTriggers{TRunTrigger::AfterIdle, TRunTrigger::AfterSave}));
  // Loading itself writes the new value and deletes the old one, so the migration happens once per
  // store.
  EXPECT_EQ(Key().ReadInteger("RunTriggers"), 3);
  EXPECT_FALSE(Key().ValueExists("RunTrigger"));
}

TEST_F(SettingsTest, EmptyTextsAreStoredAsTheSaverMeantThem) {
  // Saving a full record first puts a HostName in the store, so the second save has to delete it
  // and not merely skip it.
  SaveNow(Some());
  TQuorvexSettings s = Some();
  s.HostName.clear();
  s.Configuration.clear();
  SaveNow(s);
  EXPECT_FALSE(Key().ValueExists("HostName"));
  // Configuration must be stored even when empty, since a missing value would load as "Test".
  EXPECT_EQ(Key().ReadString("Configuration"), "");
  const TQuorvexSettings loaded = LoadNow();
  EXPECT_EQ(loaded.HostName, "");
  EXPECT_EQ(loaded.Configuration, ""); // not the default "Test"
}

TEST_F(SettingsTest, TimerIntervalIsReadButNeverWritten) {
  Key().WriteInteger("TestRunningTimerInterval", 250);
  TQuorvexSettings s = LoadNow();
  EXPECT_EQ(s.TestRunningTimerInterval, 250);
  s.TestRunningTimerInterval = 5000;
  SaveNow(s);
  EXPECT_EQ(Key().ReadInteger("TestRunningTimerInterval"), 250);
}

TEST_F(SettingsTest, NarrowFieldsKeepTheLowOrderBitsAndBooleansAnyNonZero) {
  Key().WriteInteger("PortMin", 70000);
  Key().WriteInteger("PortMax", -1);
  Key().WriteInteger("IdleTime", 258);
  Key().WriteInteger("RunTriggers", 0x102);
  Key().WriteInteger("RunSilent", 5);
  Key().WriteInteger("HidePassed", -1);
  Key().WriteInteger("ShowFilter", 0);
  const TQuorvexSettings s = LoadNow();
  // 70000 - 65536 = 4464. In the same way -1 gives 65535 in sixteen bits, 258 keeps 2 in eight
  // bits, and 0x102 keeps 0x02, which is AfterSave.
  EXPECT_EQ(s.PortMin, 4464);
  EXPECT_EQ(s.PortMax, 65535);
  EXPECT_EQ(s.IdleTime, 2);
  EXPECT_EQ(s.RunTriggers, TRunTriggers{TRunTrigger::AfterSave});
  EXPECT_TRUE(s.RunSilent);
  EXPECT_TRUE(s.HidePassed);
  EXPECT_FALSE(s.ShowFilter);
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeMakeLoadFail) {
  const char *integers[] = {"PortMin",    "PortMax",          "IdleTime",           "RunSilent",
                            "HidePassed", "HideSkipped",      "HideWarnings",       "RunTriggers",
                            "ShowFilter", "ShowProgress",     "DurationWidth",      "TestRunningTimerInterval",
                            "RunTrigger", "RunAffectedFirst", "RunAllAfterAffected"};
  for (const char *name : integers) {
    Key().WriteString(name, "1");
    TQuorvexSettings s;
    System::TRegistry registry(StorePath);
    EXPECT_THROW(Load(s, registry), System::ERegistryException) << name;
    // Removed again so that the next pass has a single bad value and the name in its message is
    // the true cause.
    Key().DeleteValue(name);
  }
  for (const char *name : {"HostName", "Configuration"}) {
    Key().WriteInteger(name, 1);
    TQuorvexSettings s;
    System::TRegistry registry(StorePath);
    EXPECT_THROW(Load(s, registry), System::ERegistryException) << name;
    Key().DeleteValue(name);
  }
  EXPECT_EQ(LoadNow(), ExpectedDefaults());
}

TEST_F(SettingsTest, WithoutTheIdeLoadGivesDefaultsAndSaveFails) {
  ToolsAPI::BorlandIDEServices.reset();
  EXPECT_EQ(LoadNow(), ExpectedDefaults());
  EXPECT_THROW(SaveNow(Some()), System::ERegistryException);
}

TEST_F(SettingsTest, DefaultStoreFollowsTheConfigDirectory) {
  const char *old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  // Lies inside the test's own directory, so TearDown removes it too.
  const fs::path config = fs::path(StorePath).parent_path() / "config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  Save(Some());
  TQuorvexSettings s;
  Load(s);
  // The environment belongs to the whole process, so it is put back before the expectations are
  // checked.
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(s, Some());
  EXPECT_TRUE(fs::exists(config / "quorvex" / "registry.db"));
}

// Two processes save different records over and over while this one loads: every load sees one whole record.
TEST_F(SettingsTest, ConcurrentSaversEachWriteAWholeRecord) {
  // Without a first record, an early load would give the defaults and be counted as mixed.
  SaveNow(Some());
  constexpr int Rounds = 150;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      int status = 0;
      try {
        // Opened after the fork, so each child has a registry object of its own.
        System::TRegistry registry(StorePath);
        for (int round = 0; round < Rounds; ++round)
          Save(i == 0 ? Some() : Other(), registry);
      } catch (...) {
        status = 1;
      }
      // Ends the child on the spot. If it returned or let an exception out, it would go on running
      // the test framework as a second copy and TearDown would delete the store under the others.
      _exit(status);
    }
  }
  int mixed = 0;
  for (int round = 0; round < Rounds; ++round) {
    const TQuorvexSettings s = LoadNow();
    if (!(s == Some()) && !(s == Other()))
      ++mixed;
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so a child killed by a signal also
    // counts as failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a saver failed";
  }
  EXPECT_EQ(mixed, 0);
  const TQuorvexSettings last = LoadNow();
  EXPECT_TRUE(last == Some() || last == Other());
}

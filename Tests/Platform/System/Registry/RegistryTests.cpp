/*
 * Checks TRegistry, which keeps a tree of keys with integer and string values in an SQLite file.
 * Most tests go through the class alone: open a key, which later calls then work on, write values,
 * and read them back, often through a second connection. Others open the same file directly with
 * SQLite to test the table's own limits and its integrity. The last ones fork children to show
 * that concurrent writers do not lose data and that a killed writer leaves no half-written value.
 */
#include "System/Registry.h"

#include "TempDir.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using System::ERegistryException;
using System::TRegDataType;
using System::TRegistry;
using testing::HasSubstr;

namespace {

class RegistryTest : public testing::Test {
protected:
  SystemTests::TTempDir FDir;
  // The path is only named here; no store exists until a test first uses a TRegistry on it.
  std::string FStore = FDir / "registry.db";
};

TEST_F(RegistryTest, KeysAreCreatedWithTheirParentsAndFoundIgnoringCase) {
  TRegistry reg(FStore);
  // Opening without the create flag must not leave parts of the path behind, which the next check
  // confirms at the topmost key.
  EXPECT_FALSE(reg.OpenKey("\\Software\\Vendor\\App", false));
  EXPECT_FALSE(reg.KeyExists("\\Software"));

  ASSERT_TRUE(reg.OpenKey("\\Software\\Vendor\\App\\Quorvex", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Vendor\\App\\Quorvex");
  // All parents were created along with the last key. Case does not matter, and a single trailing
  // backslash is accepted.
  for (const char *key :
       {"\\Software", "\\Software\\Vendor", "\\SOFTWARE\\vendor\\app", "\\software\\VENDOR\\App\\quorvex\\"})
    EXPECT_TRUE(reg.KeyExists(key)) << key;
  EXPECT_FALSE(reg.KeyExists("\\Software\\Other"));
  // With a key open, this asks for "Software" below "Software\Vendor\App\Quorvex", which does not
  // exist.
  EXPECT_FALSE(reg.KeyExists("Software")) << "relative to the open key";

  // A relative path continues from the open key; a leading "\" starts at the root.
  reg.CloseKey();
  EXPECT_TRUE(reg.KeyExists("Software\\Vendor"));
  ASSERT_TRUE(reg.OpenKey("software", false));
  ASSERT_TRUE(reg.OpenKey("vendor\\APP", false));
  // The path shows the spelling used to open the key, not the one it was created with.
  EXPECT_EQ(reg.CurrentPath(), "software\\vendor\\APP");
  ASSERT_TRUE(reg.OpenKey("\\Software\\Vendor", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Vendor");
  EXPECT_FALSE(reg.OpenKey("\\Software\\Vendor\\App\\Quorvex\\Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Vendor") << "a failed open keeps the open key";
}

TEST_F(RegistryTest, MalformedKeyPathsAreRefused) {
  TRegistry reg(FStore);
  // Each path has an empty part between two backslashes: at the start, in the middle and at the
  // end. They are refused even with the create flag set.
  for (const char *key : {"\\\\Software", "Software\\\\Vendor", "\\A\\\\"}) {
    EXPECT_FALSE(reg.OpenKey(key, true)) << key;
    EXPECT_FALSE(reg.KeyExists(key)) << key;
  }
}

TEST_F(RegistryTest, ValuesRoundTripAcrossConnectionsWithNamesIgnoringCase) {
  {
    // The block closes this connection before the next one opens, so the values read below come
    // from the store and not from memory.
    TRegistry reg(FStore);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Quorvex", true));
    reg.WriteInteger("PortMin", 8102);
    reg.WriteInteger("Lowest", INT32_MIN);
    reg.WriteInteger("Highest", INT32_MAX);
    reg.WriteString("HostName", "build-box");
    reg.WriteString("Empty", "");
    reg.WriteString("Unicode", "caf\xC3\xA9 \xE2\x9C\x93");
    reg.WriteBool("ShowFilter", true);
    // This replaces the value written as "HostName". One delete further down is therefore enough
    // to remove it under every spelling.
    reg.WriteString("hostname", "second"); // the same value, other spelling
  }
  TRegistry reg(FStore);
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\QUORVEX", false));
  EXPECT_EQ(reg.ReadInteger("portmin"), 8102);
  EXPECT_EQ(reg.ReadInteger("LOWEST"), INT32_MIN);
  EXPECT_EQ(reg.ReadInteger("Highest"), INT32_MAX);
  EXPECT_EQ(reg.ReadString("HOSTNAME"), "second");
  EXPECT_EQ(reg.ReadString("Empty"), "");
  EXPECT_EQ(reg.ReadString("Unicode"), "caf\xC3\xA9 \xE2\x9C\x93");
  EXPECT_TRUE(reg.ReadBool("showfilter"));
  EXPECT_EQ(reg.GetDataType("PortMin"), TRegDataType::rdInteger);
  EXPECT_EQ(reg.GetDataType("HostName"), TRegDataType::rdString);
  // Asking for the type of a missing value gives rdUnknown, while reading such a value raises.
  EXPECT_EQ(reg.GetDataType("Nothing"), TRegDataType::rdUnknown);

  EXPECT_TRUE(reg.ValueExists("hostName"));
  EXPECT_TRUE(reg.DeleteValue("HOSTNAME"));
  EXPECT_FALSE(reg.ValueExists("HostName"));
  EXPECT_FALSE(reg.DeleteValue("HostName"));

  // Values belong to their key.
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_FALSE(reg.ValueExists("PortMin"));
  // The same name is written under the parent key, and the 8102 under the child key must survive
  // it.
  reg.WriteInteger("PortMin", 1);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quorvex", false));
  EXPECT_EQ(reg.ReadInteger("PortMin"), 8102);
}

TEST_F(RegistryTest, ReadingAMissingValueOrTheWrongTypeRaisesNamingTheValue) {
  TRegistry reg(FStore);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quorvex", true));
  reg.WriteInteger("PortMin", 8102);
  reg.WriteString("HostName", "h");
  struct TCase {
    const char *Name;
    bool AsInteger;
  };
  // Covers the wrong type in both directions and a missing value through both readers. The message
  // must name the value and the key, since that is what a user needs to find the entry.
  for (const TCase &c :
       {TCase{"PortMin", false}, TCase{"HostName", true}, TCase{"Missing", true}, TCase{"Missing", false}}) {
    try {
      if (c.AsInteger)
        reg.ReadInteger(c.Name);
      else
        reg.ReadString(c.Name);
      ADD_FAILURE() << c.Name << " read without error";
    } catch (const ERegistryException &e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + c.Name + "'"));
      EXPECT_THAT(e.what(), HasSubstr("Software\\Quorvex"));
    }
  }
  EXPECT_THROW(reg.ReadBool("HostName"), ERegistryException);
}

TEST_F(RegistryTest, TheStoreHoldsNothingButInt32AndStringValues) {
  {
    // The class has to create the tables first, or the inserts below would fail for want of a
    // table.
    TRegistry reg(FStore);
    ASSERT_TRUE(reg.OpenKey("\\K", true));
    reg.WriteInteger("Seed", 1);
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
  // These inserts go past TRegistry, so the table itself has to refuse them. Type 1 holds integers
  // and 2 strings; 3 is no type. 4294967296 is 2 to the power of 32, and -2147483649 is one below
  // the smallest 32-bit integer. The rest pair a type with a value of another kind.
  for (const char *sql : {
           "INSERT INTO registry_values VALUES ('K', 'Wide', 1, 4294967296)",
           "INSERT INTO registry_values VALUES ('K', 'Below', 1, -2147483649)",
           "INSERT INTO registry_values VALUES ('K', 'Real', 1, 1.5)",
           "INSERT INTO registry_values VALUES ('K', 'TextAsInt', 1, '12')",
           "INSERT INTO registry_values VALUES ('K', 'IntAsText', 2, 12)",
           "INSERT INTO registry_values VALUES ('K', 'Blob', 2, x'00')",
           "INSERT INTO registry_values VALUES ('K', 'Other', 3, 'x')",
       })
    EXPECT_NE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

TEST_F(RegistryTest, DefaultStoreFollowsXdgConfigHomeThenHome) {
  // getenv returns pointers into the environment that the setenv calls below may invalidate, hence
  // the copies.
  const char *oldConfig = getenv("XDG_CONFIG_HOME");
  const char *oldHome = getenv("HOME");
  const std::string savedConfig = oldConfig ? oldConfig : "", savedHome = oldHome ? oldHome : "";

  setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
  EXPECT_EQ(TRegistry::DefaultStorePath(), FDir / "config/quorvex/registry.db");
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software", true));
    reg.WriteInteger("X", 1);
  }
  EXPECT_TRUE(std::filesystem::exists(FDir / "config/quorvex/registry.db"));

  // A relative XDG_CONFIG_HOME is ignored, so the result is the same as when the variable is not
  // set at all: ".config" below HOME.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", (FDir / "home").c_str(), 1);
  EXPECT_EQ(TRegistry::DefaultStorePath(), FDir / "home/.config/quorvex/registry.db");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TRegistry::DefaultStorePath(), FDir / "home/.config/quorvex/registry.db");

  // The variable is unset at this point, so it only needs restoring if it had a value before.
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(RegistryTest, AnUnusableStoreRaisesWithItsPath) {
  const std::string file = FDir / "plain";
  { std::ofstream(file) << "x"; }
  // A plain file cannot be a directory, so this store can never be created. The constructor stands
  // outside the try block: the error is expected from the first use of the store.
  TRegistry reg(file + "/registry.db");
  try {
    reg.OpenKey("\\Software", true);
    FAIL() << "opened a store below a plain file";
  } catch (const ERegistryException &e) {
    EXPECT_THAT(e.what(), HasSubstr(file));
  }
}

// Runs body in a child process; true when it ended with exit code 0.
template <class F> pid_t Fork(F body) {
  // The parent gets the process id back at once, so several children can run side by side; the
  // caller has to wait for each. The exit code is 0 when body returned true, 1 when it returned
  // false and 2 when it threw.
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body() ? 0 : 1;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      code = 2;
    }
    // _exit keeps the child from going on into the test framework and from running the clean-up
    // that belongs to the parent.
    _exit(code);
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 means that the child was ended by a signal, so a crash cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceBothSucceed) {
  constexpr int Count = 150;
  auto writer = [&](int id) {
    // id is captured by value because the outer lambda's parameter is gone by the time the
    // returned lambda runs. The references point to things in the test body, which are still there
    // in the child.
    return [&, id] {
      // The registry is opened inside the child, since an SQLite connection must not be carried
      // across a fork.
      TRegistry reg(FStore);
      if (!reg.OpenKey("\\Software\\Shared\\Writer" + std::to_string(id), true))
        return false;
      for (int i = 0; i < Count; ++i) {
        reg.WriteInteger("Value" + std::to_string(i), id * 100000 + i);
        reg.WriteString("Text" + std::to_string(i), std::to_string(id) + ":" + std::to_string(i));
        // Every pass switches to the shared key and back, so both processes also compete for the
        // same value. The own values can be told apart: writer 2 stores 200149 and "2:149" in its
        // last pass.
        reg.OpenKey("\\Software\\Shared", true);
        reg.WriteInteger("Both", i);
        reg.OpenKey("\\Software\\Shared\\Writer" + std::to_string(id), false);
      }
      return true;
    };
  };
  // Both children are started before either is waited for; otherwise they would run one after the
  // other.
  const pid_t a = Fork(writer(1));
  const pid_t b = Fork(writer(2));
  EXPECT_EQ(ExitCode(a), 0);
  EXPECT_EQ(ExitCode(b), 0);

  TRegistry reg(FStore);
  for (int id : {1, 2}) {
    ASSERT_TRUE(reg.OpenKey("\\Software\\Shared\\Writer" + std::to_string(id), false));
    for (int i = 0; i < Count; ++i) {
      ASSERT_EQ(reg.ReadInteger("Value" + std::to_string(i)), id * 100000 + i);
      ASSERT_EQ(reg.ReadString("Text" + std::to_string(i)), std::to_string(id) + ":" + std::to_string(i));
    }
  }
  ASSERT_TRUE(reg.OpenKey("\\Software\\Shared", false));
  // Whichever writer finishes last, its final write to the shared value is 149.
  EXPECT_EQ(reg.ReadInteger("Both"), Count - 1);
}

TEST_F(RegistryTest, AProcessKilledWhileWritingLeavesAWholeValue) {
  constexpr std::size_t Length = 20000;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = Fork([&] {
    close(ready[0]);
    TRegistry reg(FStore);
    reg.OpenKey("\\Software", true);
    for (unsigned i = 0;; ++i) {
      // Every version is 20000 copies of one letter, with the letter changing on each write (after
      // "z" comes "a" again). A mix of two versions would show as a second letter, a cut one as a
      // wrong length.
      reg.WriteString("Big", std::string(Length, static_cast<char>('a' + i % 26)));
      // The signal goes out after 21 writes, so a value surely exists when the parent acts. The
      // loop then runs on, so the kill can land at any point of a write.
      if (i == 20 && write(ready[1], "x", 1) != 1)
        return false;
    }
  });
  // Without closing this end the read below would block for good if the child died before sending
  // its byte.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  // The child has to be gone before the store is opened, or it could still be writing.
  waitpid(child, nullptr, 0);

  TRegistry reg(FStore);
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  const std::string value = reg.ReadString("Big");
  ASSERT_EQ(value.size(), Length);
  // Which letter is found depends on timing, so only sameness with the first one is checked.
  EXPECT_EQ(value.find_first_not_of(value[0]), std::string::npos);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  // On a sound database the check returns a single row with "ok". The text belongs to the
  // statement, so it is compared before sqlite3_finalize.
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

} // namespace

/*
 * Runs the SQLite wrapper against real files in a temporary directory. One half shows that Write
 * is all or nothing: an exception leaving its callback, from the callback itself or from a failing
 * statement, undoes the earlier inserts, and the connection stays usable. The other half checks
 * what the error carries when preparing, creating the directory or opening goes wrong.
 */
#include "System/Sqlite.h"

#include "TempDir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using System::EDatabaseError;
using System::TSqliteDatabase;
using System::TSqliteStatement;
using testing::HasSubstr;

namespace {

// Step returns true while there is a row to read, so an empty table gives an empty list. The ORDER
// BY makes the result comparable with a fixed list.
std::vector<std::string> Names(TSqliteDatabase &db) {
  std::vector<std::string> names;
  TSqliteStatement query(db, "SELECT name FROM items ORDER BY name");
  while (query.Step())
    names.push_back(query.Text(0));
  return names;
}

TEST(Sqlite, AThrowFromAWriteRollsBackAllOfItAndTheConnectionGoesOn) {
  SystemTests::TTempDir dir;
  TSqliteDatabase db(dir / "sub/store.db", "Test store");
  // Opening the store created the missing "sub" directory, with access for the owner alone.
  EXPECT_EQ(std::filesystem::status(dir.Path() / "sub").permissions(), std::filesystem::perms::owner_all);
  db.Exec("CREATE TABLE items (name TEXT NOT NULL UNIQUE)");
  // Parameters are numbered from 1, while the columns read by Text start at 0.
  db.Write([&] { TSqliteStatement(db, "INSERT INTO items VALUES (?1)").Bind(1, "kept").Step(); });
  EXPECT_THROW(db.Write([&] {
    TSqliteStatement insert(db, "INSERT INTO items VALUES (?1)");
    insert.Bind(1, "a").Step();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.Reset();
    insert.Bind(1, "b").Step();
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  // A statement that fails (a duplicate) ends its write as a throw does.
  EXPECT_THROW(db.Write([&] {
    // This insert succeeds by itself; "c" must still vanish because the next one breaks the UNIQUE
    // rule.
    TSqliteStatement(db, "INSERT INTO items VALUES (?1)").Bind(1, "c").Step();
    TSqliteStatement(db, "INSERT INTO items VALUES (?1)").Bind(1, "kept").Step();
  }),
               EDatabaseError);
  EXPECT_EQ(Names(db), std::vector<std::string>{"kept"});
  db.Write([&] { TSqliteStatement(db, "INSERT INTO items VALUES (?1)").Bind(1, std::string_view{}).Step(); });
  EXPECT_EQ(Names(db), (std::vector<std::string>{"", "kept"})) << "a default view is the empty text, not NULL";
  // Opens a second connection while the first is still open; 0 is the user version SQLite gives a
  // file where none was set.
  EXPECT_EQ(TSqliteDatabase(dir / "sub/store.db", "Other").UserVersion(), 0);
}

TEST(Sqlite, ErrorsNameTheStoreTheFileAndTheStatement) {
  SystemTests::TTempDir dir;
  const std::string path = dir / "store.db";
  TSqliteDatabase db(path, "Test store");
  try {
    TSqliteStatement(db, "SELECT value FROM nowhere");
    FAIL() << "prepared a statement on a missing table";
  } catch (const EDatabaseError &e) {
    EXPECT_THAT(e.what(),
                HasSubstr("Test store '" + path + "': no such table: nowhere (preparing SELECT value FROM nowhere)"));
    EXPECT_NE(e.Code(), 0);
    EXPECT_FALSE(e.Damaged());
  }
  const std::string file = dir / "plain";
  { std::ofstream(file) << "x"; }
  try {
    TSqliteDatabase below(file + "/store.db", "Test store");
    FAIL() << "opened a store below a plain file";
  } catch (const EDatabaseError &e) {
    EXPECT_THAT(e.what(), HasSubstr("Test store: cannot create the directory '" + file + "'"));
    // The failure came from creating the directory, before SQLite had a code to give, so the code
    // is 0.
    EXPECT_EQ(e.Code(), 0);
  }
  { std::ofstream(dir / "junk.db") << std::string(4096, 'j'); }
  // 4096 bytes of 'j' lack the header of an SQLite file. That counts as damage, unlike the missing
  // table above.
  try {
    TSqliteDatabase junk(dir / "junk.db", "Test store");
    FAIL() << "opened a file that is no database";
  } catch (const EDatabaseError &e) {
    EXPECT_THAT(e.what(), HasSubstr("file is not a database"));
    EXPECT_TRUE(e.Damaged());
  }
}

} // namespace

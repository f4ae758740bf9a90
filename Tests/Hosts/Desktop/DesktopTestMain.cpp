// The tests of the desktop renderer run inside one QApplication (on the platform the test's environment names).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no window system.
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

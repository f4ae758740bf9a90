#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

// Port locks of these tests live in a directory of their own, so that a running IDE, or another test program,
// holding "QUORVEX:<port>" never changes what a test sees.
class TPrivateLockDirectory : public testing::Environment {
public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-listener-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDirectory = pattern;
    setenv("XDG_RUNTIME_DIR", FDirectory.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDirectory, ec);
  }

private:
  std::string FDirectory;
};

[[maybe_unused]] testing::Environment *const LockDirectory =
    testing::AddGlobalTestEnvironment(new TPrivateLockDirectory);

} // namespace

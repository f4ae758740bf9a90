// What the end-to-end tests of the quorvex command put in their temporary directory: the Calculator example as a
// developer has it, and private XDG directories, so that no test reads or writes the user's settings or history.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace E2E {

// The example beside the reporter unit its search path names: dir/Examples/Calculator and dir/Clients.
inline void CopyCalculator(const std::filesystem::path &sourceDir, const std::filesystem::path &dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "Examples");
  fs::copy(sourceDir / "Examples" / "Calculator", dir / "Examples" / "Calculator", fs::copy_options::recursive);
  fs::copy(sourceDir / "Clients", dir / "Clients", fs::copy_options::recursive);
}

// XDG_CONFIG_HOME, XDG_RUNTIME_DIR and XDG_DATA_HOME under dir, as environment entries.
inline std::vector<std::string> PrivateXdg(const std::filesystem::path &dir) {
  return {"XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
          "XDG_DATA_HOME=" + (dir / "data").string()};
}

} // namespace E2E

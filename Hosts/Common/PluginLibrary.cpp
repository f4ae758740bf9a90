/*
 * Locates the plug-in's shared library and ties its life to a TPlugin: the constructor loads and
 * starts it, and the destructor runs its terminate procedure before unloading the code.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <filesystem>
#include <utility>

namespace Host {

namespace fs = std::filesystem;

std::string FindPlugin(const std::string &given, const std::string &beside) {
  if (!given.empty())
    return given;
  std::error_code ec;
  // The error code keeps a failed link read or file check from throwing, so the search ends in the
  // EPluginError below.
  const fs::path self = beside.empty() ? fs::read_symlink("/proc/self/exe", ec).parent_path() : fs::path(beside);
  for (const fs::path &candidate : {self / "libQuorvex290.so", self / ".." / "lib" / "libQuorvex290.so",
                                    self / ".." / ".." / "Source" / "libQuorvex290.so"})
    if (fs::exists(candidate, ec))
      return candidate.lexically_normal().string();
  throw EPluginError("the plug-in library libQuorvex290.so was not found beside " + self.string() +
                     " (give it with --plugin)");
}

TPlugin::TPlugin(const std::string &path) : FHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!FHandle)
    throw EPluginError(std::string("cannot load the plug-in: ") + dlerror());
  auto init = reinterpret_cast<ToolsAPI::TWizardInitProc>(dlsym(FHandle, ToolsAPI::WizardEntryPoint));
  // A throwing constructor runs no destructor, so the handle is closed here.
  if (!init || !init(nullptr, nullptr, &FTerminate) || !FTerminate) {
    dlclose(FHandle);
    throw EPluginError(path + ": the plug-in did not start");
  }
}

TPlugin::~TPlugin() {
  Terminate();
  dlclose(FHandle);
}

void TPlugin::Terminate() {
  // The pointer is cleared before the call, so a repeated call, including the destructor's, does
  // nothing.
  if (const auto terminate = std::exchange(FTerminate, nullptr))
    terminate();
}

} // namespace Host

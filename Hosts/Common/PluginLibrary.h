// The plug-in library as a host loads it: found beside the program (or where an installation or the build
// tree keeps it), started through its wizard entry point and ended through the terminate procedure it hands back.
#pragma once

#include <stdexcept>
#include <string>

#include "ToolsAPI/ToolsAPI.h"

namespace Host {

// The library cannot be found, loaded or started: says which and why.
struct EPluginError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in library: given, else beside `beside` (this program's directory when empty), else in ../lib, else in
// the build tree's Source.
std::string FindPlugin(const std::string &given, const std::string &beside = {});

class TPlugin {
public:
  // The IDE services must be published first: the plug-in registers itself with them while it starts.
  explicit TPlugin(const std::string &path);
  // Terminates the plug-in (if not done yet) and unloads it.
  ~TPlugin();
  // Runs the plug-in's terminate procedure, once; its code stays loaded until the destructor.
  void Terminate();
  TPlugin(const TPlugin &) = delete;
  TPlugin &operator=(const TPlugin &) = delete;

private:
  void *FHandle;
  ToolsAPI::TWizardTerminateProc FTerminate = nullptr;
};

} // namespace Host

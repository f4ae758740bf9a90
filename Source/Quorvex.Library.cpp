// The plug-in library's one export: the IDE's wizard entry point. Built once per IDE version (QUORVEX_PACKAGE_VERSION
// 290 or 250); the builds differ only in the pinned module's name and in IDE theming.
#include <cstdio>
#include <dlfcn.h>
#include <memory>

#include "Quorvex.Expert.h"

#ifndef QUORVEX_PACKAGE_VERSION
#error "QUORVEX_PACKAGE_VERSION names the IDE's package version (290 or 250)"
#endif

namespace {

std::unique_ptr<Quorvex::TQuorvexExpert> GExpert;

void Terminate() { GExpert.reset(); }

constexpr Quorvex::TPluginBuild Build{
    QUORVEX_PACKAGE_VERSION,
    QUORVEX_PACKAGE_VERSION >= 290,
    {QUORVEX_VERSION_MAJOR, QUORVEX_VERSION_MINOR, QUORVEX_VERSION_RELEASE, QUORVEX_VERSION_BUILD}};

} // namespace

extern "C" __attribute__((visibility("default"))) bool INITWIZARD0001(void * /*borlandIDEServices*/,
                                                                      ToolsAPI::TWizardRegisterProc /*registerProc*/,
                                                                      ToolsAPI::TWizardTerminateProc *terminate) {
  // The IDE's exception diagnostics must stay loaded as long as this library may raise through it: one more
  // reference, never released, when it is loaded at all.
  char module[64];
  std::snprintf(module, sizeof module, "exceptiondiag%d.bpl", QUORVEX_PACKAGE_VERSION);
  (void)dlopen(module, RTLD_LAZY | RTLD_NOLOAD);
  // Nothing may unwind into the host: a plug-in that cannot start says so by its answer.
  try {
    GExpert = std::make_unique<Quorvex::TQuorvexExpert>(Build);
  } catch (...) {
    GExpert.reset();
    return false;
  }
  if (terminate)
    *terminate = &Terminate;
  return true;
}

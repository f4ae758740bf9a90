/*
 * Turns a project, as the IDE services describe it, into the inputs of one Free Pascal build and
 * then into fpc's argument list. ReadBuildInputs finds the active configuration, reads each value
 * through it and derives the paths in order: the main source first, since the target may take its
 * name, then the target, since the unit directory lies below it. Values of a configuration pass
 * through Evaluate for parent references and then ExpandVariables for the rest. Problems surface
 * as EBuildError with the project named, and FpcArguments only formats what was read.
 */
#include "FpcCommand.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace Host {

using namespace ToolsAPI;
namespace fs = std::filesystem;

namespace {

constexpr int MaxParentDepth = 64;
// Where a Lazarus project's reader keeps the build mode's syntax mode.
constexpr const char *LazarusSyntaxMode = "Parsing/SyntaxOptions/SyntaxMode";

// The modes fpc knows (-M).
constexpr std::array<std::string_view, 8> Modes{"fpc", "objfpc", "delphi",         "delphiunicode",
                                                "tp",  "macpas", "extendedpascal", "iso"};

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// Empty parts are dropped, so "A; ;B;" gives A and B, and a reference that expanded to nothing
// leaves no empty define or directory. The parts are copies because callers pass temporary
// strings.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t semicolon = text.find(';');
    const std::string_view part = System::Trim(text.substr(0, semicolon));
    if (!part.empty())
      parts.emplace_back(part);
    if (semicolon == std::string_view::npos)
      return parts;
    text.remove_prefix(semicolon + 1);
  }
}

// A path of a project file: backslashes are separators; relative to `base`.
std::string ProjectPath(std::string path, const fs::path &base) {
  // Normalizing works on the text alone and does not ask the file system: "..\lib\" with base
  // "/p/src" becomes "/p/src/../lib/", then "/p/lib/", and "/p/lib" after the loop below. The root
  // "/" keeps its slash.
  std::replace(path.begin(), path.end(), '\\', '/');
  fs::path result(path);
  if (result.is_relative())
    result = base / result;
  std::string text = result.lexically_normal().string();
  // "dir/" and "dir" are the same directory.
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

// A name made safe as one directory name.
std::string DirectoryName(std::string_view name) {
  // "My App.dproj" becomes "My_App.dproj". An empty name, as for a project without configurations,
  // becomes "default"; "." and ".." do too, since they would lead to another directory.
  std::string result;
  for (const char c : name)
    result += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
  if (result.empty() || result == "." || result == "..")
    result = "default";
  return result;
}

// The search goes on behind the inserted value, so a value that contains the reference itself
// cannot make this loop endless.
std::string Replace(std::string text, const std::string &reference, const std::string &value) {
  for (std::size_t at = text.find(reference); at != std::string::npos; at = text.find(reference, at + value.size()))
    text.replace(at, reference.size(), value);
  return text;
}

// Climbs to the parent only when the value mentions its own key: "DEBUG;$(DCC_Define)" over a
// parent's "TRACE" gives "DEBUG;TRACE". Above the topmost configuration the reference becomes
// empty. The depth limit ends a cycle of parents that keep referring upwards.
std::string Evaluate(const std::shared_ptr<IOTABuildConfiguration> &configuration, const std::string &key, int depth) {
  if (!configuration)
    return {};
  if (depth > MaxParentDepth)
    throw EBuildError("The value of " + Quoted(key) + " refers to its parent's value more than " +
                      std::to_string(MaxParentDepth) + " levels deep (the configurations form a cycle?)");
  std::string value = configuration->GetValue(key, true);
  const std::string reference = "$(" + key + ")";
  if (value.find(reference) == std::string::npos)
    return value;
  return Replace(std::move(value), reference, Evaluate(configuration->GetParent(), key, depth + 1));
}

// "$(Name)" references other than the key's own: the configuration, the platform, environment variables.
std::string ExpandVariables(const std::string &value, const std::string &configuration, const std::string &platform) {
  // One pass from left to right: inserted text is not scanned again, so a "$(" inside an
  // environment variable's value stays as it is. A "$(" without a closing bracket is copied
  // unchanged with the rest of the text.
  std::string result;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = value.find("$(", at);
    const std::size_t close = open == std::string::npos ? std::string::npos : value.find(')', open + 2);
    if (close == std::string::npos) {
      result.append(value, at);
      return result;
    }
    result.append(value, at, open - at);
    const std::string name = value.substr(open + 2, close - open - 2);
    if (System::SameText(name, "Config"))
      result += configuration;
    else if (System::SameText(name, "Platform"))
      result += platform;
    else if (const char *variable = name.empty() ? nullptr : std::getenv(name.c_str()))
      result += variable;
    at = close + 1;
  }
}

} // namespace

std::string DefaultMainSource(const std::shared_ptr<IOTAProject> &project) {
  const fs::path projectFile(project->GetFileName());
  const fs::path directory = projectFile.parent_path();
  // An explicit option wins over everything and is not checked for existence here; ReadBuildInputs
  // does that for whichever main source it gets.
  if (const auto options = project->GetProjectOptions()) {
    const std::string option = VarToStr(options->GetOptionValue("MainSource"));
    if (!System::Trim(option).empty())
      return ProjectPath(std::string(System::Trim(option)), directory);
  }
  const std::string extension = projectFile.extension().string();
  if (System::SameText(extension, ".dpr") || System::SameText(extension, ".lpr"))
    return projectFile.lexically_normal().string();
  std::vector<std::string> candidates;
  for (const char *sibling : {".dpr", ".lpr"}) {
    fs::path candidate = projectFile;
    candidate.replace_extension(sibling);
    // With an error code a directory that cannot be read counts as a missing file instead of
    // raising a filesystem exception.
    std::error_code error;
    if (fs::is_regular_file(candidate, error))
      return candidate.lexically_normal().string();
    candidates.push_back(Quoted(candidate.string()));
  }
  throw EBuildError("Project " + Quoted(projectFile.string()) + " has no main source: neither " + candidates[0] +
                    " nor " + candidates[1] + " exists");
}

std::string EvaluateConfigValue(const std::shared_ptr<IOTABuildConfiguration> &configuration, const std::string &key,
                                const std::string &platform) {
  // Parent references must be resolved first, because ExpandVariables would take "$(DCC_Define)"
  // for an environment variable. "$(Config)" in text taken from a parent still gives the name of
  // the configuration asked for, not the parent's.
  const std::string value = Evaluate(configuration, key, 0);
  return ExpandVariables(value, configuration ? configuration->GetName() : std::string(), platform);
}

TBuildInputs ReadBuildInputs(const std::shared_ptr<IOTAProject> &project, const TMainSourceFunction &mainSource,
                             const std::string &libraryPath) {
  TBuildInputs inputs;
  inputs.ProjectFile = fs::path(project->GetFileName()).lexically_normal().string();
  const std::string where = "Project " + Quoted(inputs.ProjectFile);
  const auto options = project->GetProjectOptions();
  if (!options)
    throw EBuildError(where + " has no project options");
  // Options without the configurations interface leave the configuration null: its name is then
  // empty, and outside Lazarus projects every value reads as empty, so the defaults below apply.
  const auto configurations = Supports<IOTAProjectOptionsConfigurations>(options);
  const auto configuration = configurations ? configurations->GetActiveConfiguration() : nullptr;
  inputs.Configuration = configuration ? configuration->GetName() : std::string();
  const std::string in =
      where + (inputs.Configuration.empty() ? "" : ", configuration " + Quoted(inputs.Configuration));
  const std::string platform = project->GetCurrentPlatform();
  const bool lazarus = System::SameText(fs::path(inputs.ProjectFile).extension().string(), ".lpi");
  // Every setting is read through this function, so that an evaluation error names the project and
  // configuration it came from.
  const auto value = [&](const std::string &key) {
    try {
      // A Lazarus mode's values as Lazarus builds them (its macros, its Conditionals); a Delphi configuration's
      // with its inherited values and MSBuild's variables.
      return lazarus ? VarToStr(options->GetOptionValue(key)) : EvaluateConfigValue(configuration, key, platform);
    } catch (const EBuildError &error) {
      throw EBuildError(in + ": " + error.what());
    }
  };
  const fs::path projectDirectory = fs::path(inputs.ProjectFile).parent_path();

  inputs.MainSource = mainSource ? mainSource(project) : DefaultMainSource(project);
  if (inputs.MainSource.empty())
    throw EBuildError(where + " has no main source");
  inputs.MainSource = ProjectPath(inputs.MainSource, projectDirectory);
  std::error_code error;
  if (!fs::is_regular_file(inputs.MainSource, error))
    throw EBuildError(where + ": its main source " + Quoted(inputs.MainSource) + " does not exist");

  // Lower case makes the comparison with Modes ignore case and keeps Mode in one spelling for
  // comparing inputs.
  std::string mode = System::LowerCase(System::Trim(value("FPC_Mode")));
  if (mode.empty() && lazarus)
    mode = System::LowerCase(System::Trim(value(LazarusSyntaxMode)));
  if (mode.empty())
    inputs.Mode = lazarus ? "objfpc" : "delphi";
  else if (std::find(Modes.begin(), Modes.end(), mode) != Modes.end())
    inputs.Mode = mode;
  else
    throw EBuildError(in + ": unknown FPC_Mode " + Quoted(mode) +
                      " (fpc knows fpc, objfpc, delphi, delphiunicode, tp, macpas, extendedpascal and iso)");

  inputs.Defines = SplitList(value("DCC_Define"));
  for (const std::string &dir : SplitList(value("DCC_UnitSearchPath")))
    inputs.UnitSearchPath.push_back(ProjectPath(dir, projectDirectory));
  // The library path belongs to no configuration, so it has no parent references and only its
  // variables are expanded.
  for (const std::string &dir : SplitList(ExpandVariables(libraryPath, inputs.Configuration, platform)))
    inputs.UnitSearchPath.push_back(ProjectPath(dir, projectDirectory));
  // The IDE looks for include files along the unit search path too.
  inputs.IncludePath = inputs.UnitSearchPath;
  for (const std::string &dir : SplitList(value("DCC_IncludePath")))
    inputs.IncludePath.push_back(ProjectPath(dir, projectDirectory));

  inputs.Target = options->GetTargetName();
  // Without a target name the executable is named after the main source: "/p/App.dpr" with
  // DCC_ExeOutput "bin" gives "/p/bin/App", and without an output directory "/p/App".
  if (System::Trim(inputs.Target).empty()) {
    const std::string exeOutput(System::Trim(value("DCC_ExeOutput")));
    const fs::path directory =
        exeOutput.empty() ? projectDirectory : fs::path(ProjectPath(exeOutput, projectDirectory));
    inputs.Target = (directory / fs::path(inputs.MainSource).stem()).string();
  }
  inputs.Target = ProjectPath(inputs.Target, projectDirectory);
  // ProjectPath has already removed trailing slashes, so this catches a target that is the root
  // directory itself.
  if (fs::path(inputs.Target).filename().empty())
    throw EBuildError(in + ": the target " + Quoted(inputs.Target) + " names no file");
  // For the target "/p/bin/App", project "App.dproj" and configuration "Debug" this is
  // "/p/bin/lib/App.dproj/Debug". The project's extension is kept, so an .lpi and a .dproj of the
  // same name do not share units.
  inputs.UnitOutputDirectory =
      (fs::path(inputs.Target).parent_path() / "lib" / DirectoryName(fs::path(inputs.ProjectFile).filename().string()) /
       DirectoryName(inputs.Configuration))
          .string();
  return inputs;
}

// Expects inputs as ReadBuildInputs leaves them and checks nothing again. Each switch and its
// value form one element of the list.
std::vector<std::string> FpcArguments(const TBuildInputs &inputs, bool buildAll) {
  std::vector<std::string> args{"-M" + inputs.Mode, "-vewb", "-gl"};
  if (buildAll)
    args.push_back("-B");
  for (const std::string &define : inputs.Defines)
    args.push_back("-d" + define);
  for (const std::string &dir : inputs.UnitSearchPath)
    args.push_back("-Fu" + dir);
  for (const std::string &dir : inputs.IncludePath)
    args.push_back("-Fi" + dir);
  // The case matters: -FU sets the directory compiled units are written to, while -Fu above adds
  // one to search.
  args.push_back("-FU" + inputs.UnitOutputDirectory);
  args.push_back("-FE" + fs::path(inputs.Target).parent_path().string());
  args.push_back("-o" + inputs.Target);
  args.push_back(inputs.MainSource);
  return args;
}

} // namespace Host

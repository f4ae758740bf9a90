// One project file as the host's project objects see it, whatever its format: its build configurations, their own
// values, what a build of one configuration on one platform sees, its target and its files. The formats are
// TDprojFile (Delphi's MSBuild projects) and TLpiFile (Lazarus projects).
//
// Configurations are numbered as read, the base configuration first; the list does not change with edits. Option
// keys are the Delphi names ("DCC_Define", "DCC_UnitSearchPath", ...); a format maps them to what it has.
#pragma once

#include "ProjectXml.h"

#include "ToolsAPI/ToolsAPI.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Hosts {

class TProjectFile {
public:
  struct TConfiguration {
    std::string Name; // "Base", "Debug", ...
    std::string Key;  // what the file calls it: "Base", "Cfg_1", ...; a Lazarus build mode's name
    int Parent = -1;  // index, -1 for the base configuration
  };

  TProjectFile(std::string fileName, std::string text) : FXml(std::move(fileName), std::move(text)) {}
  virtual ~TProjectFile() = default;
  TProjectFile(const TProjectFile &) = delete;
  TProjectFile &operator=(const TProjectFile &) = delete;

  // Full path of the project file.
  const std::string &FileName() const { return FXml.FileName(); }
  // The file's bytes with every change made so far.
  const std::string &Text() const { return FXml.Text(); }
  const std::vector<TConfiguration> &Configurations() const { return FConfigurations; }
  // The configuration that is active when the project is opened.
  int InitialConfiguration() const { return FInitial; }

  // The configuration's own value of `key` as written, references left as they are; nullopt when it sets none.
  virtual std::optional<std::string> OwnValue(int configuration, std::string_view key) const = 0;
  // Changes the configuration's own value in the text (see the formats for where a new one goes).
  virtual void SetOwnValue(int configuration, std::string_view key, std::string_view value) = 0;
  // A project option as a build of the configuration on the platform sees it ("Defines", "GenPackage", or an option
  // key); empty when there is none.
  virtual ToolsAPI::TVariant OptionValue(int configuration, const std::string &platform,
                                         std::string_view name) const = 0;
  // Full path of the file that building the configuration on the platform makes.
  virtual std::string TargetName(int configuration, const std::string &platform) const = 0;
  // Full path of the main source (the program or package file); empty when the project names none.
  virtual std::string MainSource() const = 0;
  // Full paths of the project's source files, the main source first; the project file itself is not among them.
  virtual std::vector<std::string> SourceFiles() const = 0;

protected:
  std::string ProjectDirectory() const;
  // `path` from the file (backslashes taken as slashes) as a full, normalised path; relative to the project.
  std::string FullPath(std::string_view path) const;

  TXmlText FXml;
  std::vector<TConfiguration> FConfigurations;
  int FInitial = 0;
};

// What the IDE around a host knows of a project that it has open, for hosts inside another IDE; only Lazarus
// projects ask it. Any part may be empty.
struct TIdeProject {
  // The value of a macro the project's values name ("$(LazarusDir)", ...) that the file does not settle; nullopt when
  // the IDE knows none.
  std::function<std::optional<std::string>(std::string_view name)> Macro;
  // An option of the build mode of that name as the IDE holds it now, saved or not ("CustomOptions",
  // "Conditionals", "OtherUnitFiles", "IncludeFiles", "UnitOutputDirectory", "TargetFilename", "SyntaxMode");
  // nullopt when the IDE has no such mode or option, and the file's value holds.
  std::function<std::optional<std::string>(const std::string &projectFile, std::string_view mode,
                                           std::string_view option)>
      Option;
  // Sets that option in the IDE's project, as the file's text is changed; false when the IDE did not take it.
  std::function<bool(const std::string &projectFile, std::string_view mode, std::string_view option,
                     std::string_view value)>
      SetOption;
};

// Reads a ".dproj" or ".lpi" file (by its extension, ignoring case). Raises EProjectFileError.
std::unique_ptr<TProjectFile> ReadProjectFile(const std::string &fileName, TIdeProject ide = {});

// Full paths of the projects a ".groupproj" lists, in its order. Raises EProjectFileError.
std::vector<std::string> ReadGroupProjects(const std::string &fileName);

// What the host builds for: the Delphi platform name ("Linux64" on 64-bit Linux), and the target CPU and system as
// Free Pascal and Lazarus name them ("x86_64", "linux").
std::string HostPlatform();
std::string HostTargetCPU();
std::string HostTargetOS();

} // namespace Hosts

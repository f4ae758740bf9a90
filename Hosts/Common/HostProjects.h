// The IDE's projects over real project files: a project group (".groupproj", or a group of one around a single
// project file) of projects (".dproj" for Delphi, ".lpi" for Lazarus) with their options and build configurations,
// as the ToolsAPI objects that a host hands to the plug-in.
//
// Reading. OpenProjectGroup and OpenProject read every file at once; a file that cannot be read or is malformed
// raises EProjectFileError naming the file, the line and column, and what is wrong. Elements the host does not know
// are ignored. What each format offers, and how its values are found, is described in DprojFile.h and LpiFile.h.
//
// Changes and saving. IOTABuildConfiguration::SetValue (and IOTAProjectOptions::SetOptionValue, which sets the
// active configuration's own value; "Defines" stands for "DCC_Define") changes the project's text in memory at
// once: every reader sees the new value, and only the bytes of that value change (or, for a value the configuration
// did not set, a new element is added with the file's indentation and line ends). The file on disk changes when
// the host calls THostProject::Save (or THostProjectGroup::Save), as an IDE writes a project when it is saved: the
// module notifiers hear BeforeSave, the file is replaced atomically, then they hear AfterSave. A project whose file
// changed on disk since it was read is not saved over (EProjectFileError), so no edit made elsewhere is lost.
// MarkModified marks the project as changed (so that Save writes it) and tells the module notifiers (Modified).
//
// Platform. The current platform is the host's (HostPlatform(), "Linux64" on 64-bit Linux), since the host builds
// for the machine it runs on; it names the ".dproj" platform variants that apply and what "$(Platform)" becomes.
//
// Notifiers. Module notifiers are kept by the index their registration returned (from 0, per project or group)
// until removed by it; removing an index that is not registered does nothing. Close sends Destroyed to every
// notifier still registered (each is expected to remove itself) and drops them, which breaks the cycles between
// notifiers and the projects they hold; a host calls it before it lets a group go.
//
// Ownership. A group holds its projects, a project its options, the options their configurations; a configuration
// holds its parent and the project's file, so every object handed out stays usable as long as someone holds it.
// Main thread only.
#pragma once

#include "ProjectFile.h"

#include "ToolsAPI/ToolsAPI.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Hosts {

// Module notifiers by registration index.
class TModuleNotifiers {
public:
  int Add(const std::shared_ptr<ToolsAPI::IOTAModuleNotifier> &notifier);
  void Remove(int index);
  // In registration order.
  std::vector<std::shared_ptr<ToolsAPI::IOTAModuleNotifier>> Items() const;
  std::size_t Count() const { return FItems.size(); }
  // Each notifier hears the call, in registration order; one that removes itself (or another) meanwhile is fine.
  void BeforeSave() const;
  void AfterSave() const;
  void Modified() const;
  // Destroyed to each, then none is kept.
  void Destroy();

private:
  std::map<int, std::shared_ptr<ToolsAPI::IOTAModuleNotifier>> FItems;
  int FNext = 0;
};

class THostBuildConfiguration final : public ToolsAPI::IOTABuildConfiguration {
public:
  THostBuildConfiguration(std::shared_ptr<TProjectFile> file, int index,
                          std::shared_ptr<THostBuildConfiguration> parent);

  std::string GetName() const override;
  std::shared_ptr<ToolsAPI::IOTABuildConfiguration> GetParent() const override { return FParent; }
  // Own value: as the file writes it ("" when the configuration sets none). Inherited: the own value when the
  // configuration sets the key, else the parent's value with its own "$(key)" references resolved through its
  // ancestors (an ancestor that does not set the key passes on what is above it; above the base it is "").
  std::string GetValue(const std::string &key, bool includeInherited) const override;
  // Changes the configuration's own value in the project's text (see the header comment). A key that the format
  // cannot hold, or a value with a control character XML cannot carry, raises std::invalid_argument and changes
  // nothing.
  void SetValue(const std::string &key, const std::string &value) override;

  // What the file calls the configuration ("Base", "Cfg_1", ...; a Lazarus build mode's name).
  std::string GetKey() const;
  int GetIndex() const { return FIndex; }

private:
  std::shared_ptr<TProjectFile> FFile;
  int FIndex;
  std::shared_ptr<THostBuildConfiguration> FParent;
};

class THostProjectOptions final : public ToolsAPI::IOTAProjectOptions,
                                  public ToolsAPI::IOTAProjectOptionsConfigurations {
public:
  THostProjectOptions(std::shared_ptr<TProjectFile> file, std::string platform);

  // For the active configuration on the current platform, as its build sees it: "Defines" (the ";"-separated
  // conditional defines), "GenPackage" (a Boolean), or any option key ("DCC_UnitSearchPath", "DCC_ExeOutput", ...);
  // empty when the project has no such option.
  ToolsAPI::TVariant GetOptionValue(const std::string &name) const override;
  // The active configuration's own value of `name` ("Defines": "DCC_Define") becomes the value as text.
  void SetOptionValue(const std::string &name, const ToolsAPI::TVariant &value) override;
  // Full path of the executable (or library) that building the active configuration makes.
  std::string GetTargetName() const override;

  int GetConfigurationCount() const override { return static_cast<int>(FConfigurations.size()); }
  std::shared_ptr<ToolsAPI::IOTABuildConfiguration> GetConfiguration(int index) const override;
  std::shared_ptr<ToolsAPI::IOTABuildConfiguration> GetActiveConfiguration() const override { return FActive; }
  // One of this project's configurations; any other (or null) raises std::invalid_argument.
  void SetActiveConfiguration(const std::shared_ptr<ToolsAPI::IOTABuildConfiguration> &configuration) override;
  std::string GetActiveConfigurationName() const override;
  std::shared_ptr<ToolsAPI::IOTABuildConfiguration> GetBaseConfiguration() const override;

  const std::string &GetPlatform() const { return FPlatform; }
  void SetPlatform(std::string platform) { FPlatform = std::move(platform); }

private:
  std::shared_ptr<TProjectFile> FFile;
  std::string FPlatform;
  std::vector<std::shared_ptr<THostBuildConfiguration>> FConfigurations;
  std::shared_ptr<THostBuildConfiguration> FActive;
};

class THostProject final : public ToolsAPI::IOTAProject {
public:
  THostProject(std::unique_ptr<TProjectFile> file, std::string platform);
  ~THostProject() override;

  // Full path of the project file.
  std::string GetFileName() const override;
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAModuleNotifier> &notifier) override;
  void RemoveNotifier(int index) override;
  // The project has no editors of its own here; the host's editor services open its files.
  int GetModuleFileCount() const override { return 0; }
  std::shared_ptr<ToolsAPI::IOTAEditor> GetModuleFileEditor(int) const override { return nullptr; }
  std::shared_ptr<ToolsAPI::IOTAEditor> GetCurrentEditor() const override { return nullptr; }
  void Show() override {}
  void ShowFilename(const std::string &) override {}
  void MarkModified() override;

  std::shared_ptr<ToolsAPI::IOTAProjectOptions> GetProjectOptions() const override { return FOptions; }
  std::string GetCurrentConfiguration() const override;
  std::string GetCurrentPlatform() const override;
  // The main source, the project's units (with their form files) and other sources, then the project file.
  std::vector<std::string> GetCompleteFileList() const override;

  std::shared_ptr<THostProjectOptions> GetHostOptions() const { return FOptions; }
  void SetCurrentPlatform(std::string platform);
  // Full path of the program (".dpr", ".lpr") or package (".dpk") source; empty when the project names none.
  std::string GetMainSource() const;
  // The project's bytes with its changes.
  const std::string &GetText() const;
  // Changed since it was read or last saved (a value set, or MarkModified).
  bool IsModified() const;
  // Writes the project when it is modified (see the header comment); true when it was saved. Raises
  // EProjectFileError when the file changed on disk meanwhile and System::EFileWriteError when it cannot be written;
  // then the project stays modified.
  bool Save();
  // Destroyed to every module notifier (see the header comment).
  void Close();

private:
  std::shared_ptr<TProjectFile> FFile;
  std::shared_ptr<THostProjectOptions> FOptions;
  std::string FSavedText; // the file's content as last read or written
  bool FMarked = false;
  TModuleNotifiers FNotifiers;
};

class THostProjectGroup final : public ToolsAPI::IOTAProjectGroup {
public:
  // `fileName` is the group file, or "" for the group of one that the host makes around a single project. The first
  // project is active.
  THostProjectGroup(std::string fileName, std::vector<std::shared_ptr<THostProject>> projects);

  std::string GetFileName() const override { return FFileName; }
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAModuleNotifier> &notifier) override;
  void RemoveNotifier(int index) override;
  int GetModuleFileCount() const override { return 0; }
  std::shared_ptr<ToolsAPI::IOTAEditor> GetModuleFileEditor(int) const override { return nullptr; }
  std::shared_ptr<ToolsAPI::IOTAEditor> GetCurrentEditor() const override { return nullptr; }
  void Show() override {}
  void ShowFilename(const std::string &) override {}
  // Tells the group's module notifiers; the group file itself is never written.
  void MarkModified() override;

  std::shared_ptr<ToolsAPI::IOTAProject> GetActiveProject() const override { return FActive; }
  // One of the group's projects, or null; any other raises std::invalid_argument.
  void SetActiveProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project) override;
  int GetProjectCount() const override { return static_cast<int>(FProjects.size()); }
  std::shared_ptr<ToolsAPI::IOTAProject> GetProject(int index) const override;

  const std::vector<std::shared_ptr<THostProject>> &GetHostProjects() const { return FProjects; }
  // Saves every modified project, in group order, stopping at the first error; the number saved.
  int Save();
  // Close on every project, then Destroyed to the group's own notifiers.
  void Close();

private:
  std::string FFileName;
  std::vector<std::shared_ptr<THostProject>> FProjects;
  std::shared_ptr<ToolsAPI::IOTAProject> FActive;
  TModuleNotifiers FNotifiers;
};

// Reads a ".dproj" or ".lpi" file. A relative name is taken from the working directory; the project knows itself
// by its full path.
std::shared_ptr<THostProject> OpenProject(const std::string &fileName, const std::string &platform,
                                          TIdeProject ide = {});
std::shared_ptr<THostProject> OpenProject(const std::string &fileName);
// Reads a ".groupproj" and every project it lists, or a single ".dproj" or ".lpi" as a group of one.
std::shared_ptr<THostProjectGroup> OpenProjectGroup(const std::string &fileName, const std::string &platform,
                                                    const TIdeProject &ide = {});
std::shared_ptr<THostProjectGroup> OpenProjectGroup(const std::string &fileName);

} // namespace Hosts

/*
 * Turns project files into the project, options and configuration objects of the ToolsAPI. A
 * project, its options and its configurations share one TProjectFile, which holds the text and the
 * values; a configuration adds only its index and its parent. A value set through a configuration
 * is therefore seen at once by the text, by IsModified and by Save. Save compares that text with
 * the one last read or written to decide whether the disk must change. Opening builds these
 * objects from the bottom up, and a group then passes Save and Close on to its projects.
 */
#include "HostProjects.h"

#include <System/AtomicFile.h>
#include <System/SysUtils.h>

#include <algorithm>
#include <filesystem>

namespace Hosts {

using namespace ToolsAPI;

// ---------------------------------------------------------------------------------------------------------------------
// Notifiers

int TModuleNotifiers::Add(const std::shared_ptr<IOTAModuleNotifier> &notifier) {
  const int index = FNext++;
  FItems.emplace(index, notifier);
  return index;
}

void TModuleNotifiers::Remove(int index) { FItems.erase(index); }

// The copies hold strong references, so a notifier removed during a walk stays alive and still
// hears the current event. THostNotifiers::Deliver differs here: it skips such a notifier.
std::vector<std::shared_ptr<IOTAModuleNotifier>> TModuleNotifiers::Items() const {
  std::vector<std::shared_ptr<IOTAModuleNotifier>> items;
  items.reserve(FItems.size());
  for (const auto &[index, notifier] : FItems)
    items.push_back(notifier);
  return items;
}

// Over a copy: a notifier may remove itself (or another) while it is told.
void TModuleNotifiers::BeforeSave() const {
  for (const auto &notifier : Items())
    notifier->BeforeSave();
}

void TModuleNotifiers::AfterSave() const {
  for (const auto &notifier : Items())
    notifier->AfterSave();
}

void TModuleNotifiers::Modified() const {
  for (const auto &notifier : Items())
    notifier->Modified();
}

void TModuleNotifiers::Destroy() {
  for (const auto &notifier : Items())
    notifier->Destroyed();
  // Also drops a notifier added during the walk, which has not heard Destroyed.
  FItems.clear();
}

// ---------------------------------------------------------------------------------------------------------------------
// Configurations

THostBuildConfiguration::THostBuildConfiguration(std::shared_ptr<TProjectFile> file, int index,
                                                 std::shared_ptr<THostBuildConfiguration> parent)
    : FFile(std::move(file)), FIndex(index), FParent(std::move(parent)) {}

std::string THostBuildConfiguration::GetName() const {
  return FFile->Configurations().at(static_cast<std::size_t>(FIndex)).Name;
}

std::string THostBuildConfiguration::GetKey() const {
  return FFile->Configurations().at(static_cast<std::size_t>(FIndex)).Key;
}

std::string THostBuildConfiguration::GetValue(const std::string &key, bool includeInherited) const {
  // An own value is returned as written even with includeInherited; its "$(key)" references stay
  // unresolved. Only the ancestors' values are expanded below.
  if (auto own = FFile->OwnValue(FIndex, key))
    return std::move(*own);
  if (!includeInherited)
    return {};
  // From the base down: each own value replaces its "$(key)" by what is above it. The file's parents have no
  // cycles, and the chain is walked without recursion.
  std::vector<const THostBuildConfiguration *> ancestors;
  // Collected nearest first, so the loop below runs in reverse to begin at the base.
  for (const THostBuildConfiguration *at = FParent.get(); at; at = at->FParent.get())
    ancestors.push_back(at);
  const std::string reference = "$(" + key + ")";
  // What the levels handled so far amount to. Base "DEBUG" and its child "TRACE;$(DCC_Define)"
  // give "DEBUG", then "TRACE;DEBUG", which a grandchild without an own value inherits. A
  // reference in the base itself becomes "".
  std::string value;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const auto own = FFile->OwnValue((*it)->FIndex, key);
    if (!own)
      continue;
    std::string resolved;
    std::size_t start = 0;
    for (std::size_t at = System::FindText(*own, reference); at != std::string::npos;
         at = System::FindText(std::string_view(*own).substr(start), reference)) {
      // Positions count from the searched tail, so start is added back. In "A;$(K);$(K)" the first
      // hit is 2 and start becomes 6; the tail ";$(K)" then gives 1, which is position 7. Only the
      // own text is searched, never the inserted value, so the loop ends.
      at += start;
      resolved.append(*own, start, at - start).append(value);
      start = at + reference.size();
      // Two references at each level double the text each time, so 20 levels would make about a
      // million copies of the base value. Checking after each insertion stops this while the text
      // is still being built.
      if (resolved.size() > MaxValueSize)
        throw EProjectFileError(FFile->FileName(), 0, 0,
                                "the value of " + key + " in configuration '" + GetName() + "' grows beyond " +
                                    std::to_string(MaxValueSize >> 20) + " MiB");
    }
    // Without any reference start is still 0, so the own value replaces the inherited one
    // entirely.
    resolved.append(*own, start, std::string::npos);
    value = std::move(resolved);
  }
  return value;
}

void THostBuildConfiguration::SetValue(const std::string &key, const std::string &value) {
  FFile->SetOwnValue(FIndex, key, value);
}

// ---------------------------------------------------------------------------------------------------------------------
// Options

THostProjectOptions::THostProjectOptions(std::shared_ptr<TProjectFile> file, std::string platform)
    : FFile(std::move(file)), FPlatform(std::move(platform)) {
  // Parents come before their children nowhere in particular, so each configuration is made when first needed.
  const auto &configurations = FFile->Configurations();
  FConfigurations.resize(configurations.size());
  for (std::size_t i = 0; i < configurations.size(); ++i) {
    // The way up from i to the first configuration already made, or to a root. If 1 has parent 3
    // and 3 has parent 0, i = 1 collects 1 and 3, then makes 3 before 1; i = 3 later finds nothing
    // to do. A cycle among the parents would keep this from ending.
    std::vector<int> chain;
    for (int at = static_cast<int>(i); at >= 0 && !FConfigurations[static_cast<std::size_t>(at)];
         at = configurations[static_cast<std::size_t>(at)].Parent)
      chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const int parent = configurations[static_cast<std::size_t>(*it)].Parent;
      FConfigurations[static_cast<std::size_t>(*it)] = std::make_shared<THostBuildConfiguration>(
          FFile, *it, parent >= 0 ? FConfigurations[static_cast<std::size_t>(parent)] : nullptr);
    }
  }
  FActive = FConfigurations.at(static_cast<std::size_t>(FFile->InitialConfiguration()));
}

TVariant THostProjectOptions::GetOptionValue(const std::string &name) const {
  return FFile->OptionValue(FActive->GetIndex(), FPlatform, name);
}

void THostProjectOptions::SetOptionValue(const std::string &name, const TVariant &value) {
  // Only writing translates "Defines"; GetOptionValue passes the name on to the file as it is.
  FActive->SetValue(System::SameText(name, "Defines") ? "DCC_Define" : name, VarToStr(value));
}

std::string THostProjectOptions::GetTargetName() const { return FFile->TargetName(FActive->GetIndex(), FPlatform); }

std::shared_ptr<IOTABuildConfiguration> THostProjectOptions::GetConfiguration(int index) const {
  return index >= 0 && index < GetConfigurationCount() ? FConfigurations[static_cast<std::size_t>(index)] : nullptr;
}

void THostProjectOptions::SetActiveConfiguration(const std::shared_ptr<IOTABuildConfiguration> &configuration) {
  // Compared by identity, so a configuration of the same name from another project is refused.
  const auto it = std::find(FConfigurations.begin(), FConfigurations.end(), configuration);
  if (!configuration || it == FConfigurations.end())
    throw std::invalid_argument(FFile->FileName() + ": the configuration to make active is not one of the project's");
  // Taken from the list because FActive needs the host's own type, while the argument has only the
  // interface.
  FActive = *it;
}

std::string THostProjectOptions::GetActiveConfigurationName() const { return FActive->GetName(); }

std::shared_ptr<IOTABuildConfiguration> THostProjectOptions::GetBaseConfiguration() const {
  return FConfigurations.front();
}

// ---------------------------------------------------------------------------------------------------------------------
// Projects

THostProject::THostProject(std::unique_ptr<TProjectFile> file, std::string platform)
    : FFile(std::move(file)), FOptions(std::make_shared<THostProjectOptions>(FFile, std::move(platform))),
      FSavedText(FFile->Text()) {}

THostProject::~THostProject() = default;

std::string THostProject::GetFileName() const { return FFile->FileName(); }

int THostProject::AddNotifier(const std::shared_ptr<IOTAModuleNotifier> &notifier) { return FNotifiers.Add(notifier); }

void THostProject::RemoveNotifier(int index) { FNotifiers.Remove(index); }

void THostProject::MarkModified() {
  // Set before the notifiers are told, so one that asks IsModified gets true.
  FMarked = true;
  FNotifiers.Modified();
}

std::string THostProject::GetCurrentConfiguration() const { return FOptions->GetActiveConfigurationName(); }

std::string THostProject::GetCurrentPlatform() const { return FOptions->GetPlatform(); }

void THostProject::SetCurrentPlatform(std::string platform) { FOptions->SetPlatform(std::move(platform)); }

std::vector<std::string> THostProject::GetCompleteFileList() const {
  std::vector<std::string> files = FFile->SourceFiles();
  files.push_back(FFile->FileName());
  return files;
}

std::string THostProject::GetMainSource() const { return FFile->MainSource(); }

const std::string &THostProject::GetText() const { return FFile->Text(); }

// Compares content, not history: a value changed and then put back to the same text leaves the
// project unmodified, unless it was marked.
bool THostProject::IsModified() const { return FMarked || FFile->Text() != FSavedText; }

bool THostProject::Save() {
  if (!IsModified())
    return false;
  const bool changed = FFile->Text() != FSavedText;
  // Checked before BeforeSave, so a refused save reaches no notifier and leaves the changes in
  // memory.
  if (changed && LoadProjectText(FFile->FileName()) != FSavedText)
    throw EProjectFileError(FFile->FileName(), 0, 0,
                            "the file changed on disk since it was read; it is not saved over");
  FNotifiers.BeforeSave();
  // A project that was only marked skips the write, since its text equals the saved one, but its
  // notifiers still hear both calls.
  if (changed) {
    // If this throws, FSavedText and FMarked keep their values, so the project stays modified and
    // Save can be tried again; AfterSave is not sent.
    System::WriteFileAtomically(FFile->FileName(), FFile->Text(), "project file");
    FSavedText = FFile->Text();
  }
  // Cleared before AfterSave, so a mark that a notifier sets there survives.
  FMarked = false;
  FNotifiers.AfterSave();
  return true;
}

// Unsaved changes are not written; a host that wants them kept calls Save first.
void THostProject::Close() { FNotifiers.Destroy(); }

// ---------------------------------------------------------------------------------------------------------------------
// Groups

THostProjectGroup::THostProjectGroup(std::string fileName, std::vector<std::shared_ptr<THostProject>> projects)
    : FFileName(std::move(fileName)), FProjects(std::move(projects)) {
  // An empty group has no active project, and GetActiveProject then returns null.
  if (!FProjects.empty())
    FActive = FProjects.front();
}

int THostProjectGroup::AddNotifier(const std::shared_ptr<IOTAModuleNotifier> &notifier) {
  return FNotifiers.Add(notifier);
}

void THostProjectGroup::RemoveNotifier(int index) { FNotifiers.Remove(index); }

void THostProjectGroup::MarkModified() { FNotifiers.Modified(); }

void THostProjectGroup::SetActiveProject(const std::shared_ptr<IOTAProject> &project) {
  // Null passes and leaves the group without an active project.
  if (project && std::find(FProjects.begin(), FProjects.end(), project) == FProjects.end())
    throw std::invalid_argument("the project to make active is not one of the group's: " + project->GetFileName());
  FActive = project;
}

std::shared_ptr<IOTAProject> THostProjectGroup::GetProject(int index) const {
  return index >= 0 && index < GetProjectCount() ? FProjects[static_cast<std::size_t>(index)] : nullptr;
}

// When one project throws, those before it remain saved; a repeated call skips them as unmodified.
int THostProjectGroup::Save() {
  int saved = 0;
  for (const auto &project : FProjects)
    saved += project->Save() ? 1 : 0;
  return saved;
}

void THostProjectGroup::Close() {
  for (const auto &project : FProjects)
    project->Close();
  FNotifiers.Destroy();
}

// ---------------------------------------------------------------------------------------------------------------------
// Opening

namespace {

std::string FullName(const std::string &fileName) {
  // Normalizing works on the text alone: "/work/app/../lib/x.dproj" becomes "/work/lib/x.dproj"
  // without following links or needing the file to exist.
  return std::filesystem::absolute(fileName).lexically_normal().string();
}

} // namespace

std::shared_ptr<THostProject> OpenProject(const std::string &fileName, const std::string &platform, TIdeProject ide) {
  return std::make_shared<THostProject>(ReadProjectFile(FullName(fileName), std::move(ide)), platform);
}

std::shared_ptr<THostProject> OpenProject(const std::string &fileName) { return OpenProject(fileName, HostPlatform()); }

std::shared_ptr<THostProjectGroup> OpenProjectGroup(const std::string &fileName, const std::string &platform,
                                                    const TIdeProject &ide) {
  const std::string full = FullName(fileName);
  if (!System::SameText(std::filesystem::path(full).extension().string(), ".groupproj"))
    return std::make_shared<THostProjectGroup>(std::string(), std::vector{OpenProject(full, platform, ide)});
  std::vector<std::shared_ptr<THostProject>> projects;
  // All or nothing: the first project that cannot be read ends the call with its exception, and no
  // group is returned.
  for (const std::string &project : ReadGroupProjects(full))
    projects.push_back(OpenProject(project, platform, ide));
  return std::make_shared<THostProjectGroup>(full, std::move(projects));
}

std::shared_ptr<THostProjectGroup> OpenProjectGroup(const std::string &fileName) {
  return OpenProjectGroup(fileName, HostPlatform());
}

} // namespace Hosts

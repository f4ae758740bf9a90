/*
 * Holds what the project readers share: it chooses the reader for a file by its extension,
 * resolves paths written in project files, lists the projects of a group and names the platform
 * the host was built for. ReadProjectFile loads the text and hands it to the reader, which parses
 * it.
 */
#include "ProjectFile.h"

#include "DprojFile.h"
#include "LpiFile.h"

#include <System/SysUtils.h>

#include <algorithm>
#include <filesystem>

namespace Hosts {

namespace fs = std::filesystem;

std::string TProjectFile::ProjectDirectory() const { return fs::path(FileName()).parent_path().string(); }

// Backslashes become slashes first, since Linux would take them as part of a name. In a project at
// /work/app, "..\src\a.pas" gives "/work/src/a.pas"; an absolute path is only normalized.
std::string TProjectFile::FullPath(std::string_view path) const {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path full(text);
  if (full.is_relative())
    full = fs::path(ProjectDirectory()) / full;
  return full.lexically_normal().string();
}

std::unique_ptr<TProjectFile> ReadProjectFile(const std::string &fileName, TIdeProject ide) {
  const std::string extension = fs::path(fileName).extension().string();
  // Extensions match in any case. Only the Lazarus reader receives the IDE's callbacks.
  if (System::SameText(extension, ".dproj"))
    return std::make_unique<TDprojFile>(fileName, LoadProjectText(fileName));
  if (System::SameText(extension, ".lpi"))
    return std::make_unique<TLpiFile>(fileName, LoadProjectText(fileName), std::move(ide));
  throw EProjectFileError(fileName, 0, 0, "this is no project file the host reads (.dproj, .lpi)");
}

std::vector<std::string> ReadGroupProjects(const std::string &fileName) {
  const TXmlText xml(fileName, LoadProjectText(fileName));
  const pugi::xml_node root = xml.Root();
  if (std::string_view(root.name()) != "Project")
    xml.Fail(root, std::string("this is no project group: the root element is <") + root.name() + ">, not <Project>");
  const fs::path directory = fs::path(fileName).parent_path();
  std::vector<std::string> projects;
  for (const pugi::xml_node group : root.children("ItemGroup"))
    for (const pugi::xml_node item : group.children("Projects")) {
      std::string include(System::Trim(item.attribute("Include").value()));
      if (include.empty())
        xml.Fail(item, "a project of the group without a file name (its Include attribute is empty)");
      // Paths are relative to the group file's directory, not the current one. The projects keep
      // the file's order, and none is opened here.
      std::replace(include.begin(), include.end(), '\\', '/');
      fs::path path(include);
      if (path.is_relative())
        path = directory / path;
      projects.push_back(path.lexically_normal().string());
    }
  return projects;
}

// The pointer size tells a 64-bit build of the host from a 32-bit one.
std::string HostPlatform() { return sizeof(void *) == 8 ? "Linux64" : "Linux32"; }

// Decided at compile time, so it names the processor this program was built for.
std::string HostTargetCPU() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string HostTargetOS() { return "linux"; }

} // namespace Hosts

// A Delphi project file (".dproj", MSBuild).
//
// Configurations are the BuildConfiguration items (Include: the name; Key: "Base", "Cfg_1", ...; CfgParent: the
// parent's name), "Base" first; a file without such items has "Base" alone. The active one at opening is the
// project's default "Config" property, else "Base".
//
// A configuration's own values are the properties of the property groups whose condition is exactly
// "'$(Key)'!=''" (the way the IDE writes them), the last one of a name winning. The group that also sets the flag
// (`'$(Config)'=='Debug' or '$(Cfg_1)'!=''`) and groups under any other condition are no one's own values.
//
// A build of configuration C on platform P sees the properties as MSBuild evaluates them for Config=C, Platform=P:
// the unconditional groups and the groups of the keys of C and its ancestors and of their platform variants
// ("Cfg_1_Linux64"), in file order, each "$(Name)" replaced by the value so far ("$(DCC_Define)" before any value
// is ""); references to properties the project does not set stay as they are, for the environment to fill.
// Properties with a condition of their own are skipped (Config and Platform are given).
//
// The target is "<DCC_ExeOutput>/<main source name>" (DCC_BplOutput for packages when set), relative to the
// project: an executable has no extension, a library is "lib<name>.so" and a package "bpl<name>.so".
//
// Writing an own value changes the text of its element; a value the configuration does not set yet goes at the end
// of its first own group, or, when it has none, into a new group of its own after the last property group (before
// the groups of its platform variants).
#pragma once

#include "ProjectFile.h"

#include <map>

#include <System/SysUtils.h>

namespace Hosts {

class TDprojFile final : public TProjectFile {
public:
  TDprojFile(std::string fileName, std::string text);

  std::optional<std::string> OwnValue(int configuration, std::string_view key) const override;
  void SetOwnValue(int configuration, std::string_view key, std::string_view value) override;
  ToolsAPI::TVariant OptionValue(int configuration, const std::string &platform, std::string_view name) const override;
  std::string TargetName(int configuration, const std::string &platform) const override;
  std::string MainSource() const override;
  std::vector<std::string> SourceFiles() const override;

private:
  using TProperties = std::map<std::string, std::string, System::TextLess>;
  void ReadConfigurations();
  TProperties Evaluate(int configuration, const std::string &platform) const;
  pugi::xml_node OwnElement(int configuration, std::string_view key) const;
};

} // namespace Hosts

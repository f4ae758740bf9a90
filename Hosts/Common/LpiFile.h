// A Lazarus project file (".lpi").
//
// Configurations are the build modes. The default mode (the item marked Default; "Default" when the project has no
// build modes) is the base and the parent of every other mode; the active one at opening is the mode that the
// BuildModes element names as Active, else the default mode. Lazarus keeps a whole set of compiler options per mode,
// so a mode's value is its own and never its parent's: every mode sets every key, an option it does not write
// being empty. The default mode's options are the project's top-level <CompilerOptions>, another mode's those
// inside its build-mode item.
//
// Keys: "DCC_Define" is the list of the "-d" options among the custom options (Other/CustomOptions), joined by
// ";"; "DCC_UnitSearchPath" is SearchPaths/OtherUnitFiles ("other unit files"), "DCC_IncludePath"
// SearchPaths/IncludeFiles, "DCC_DcuOutput" SearchPaths/UnitOutputDirectory; a key with a "/" is the path of an
// element below the mode's compiler options whose Value attribute is the value ("Parsing/SyntaxOptions/SyntaxMode",
// "Target/Filename"; Lazarus leaves out what has its default value, so an empty syntax mode is ObjFPC). Other keys
// are empty and cannot be set.
//
// Option values are the active mode's values with the Lazarus macros $(TargetCPU), $(TargetOS), $(SrcOS) and
// $(ProjPath) expanded; "Defines" is the "DCC_Define" list and "GenPackage" false (packages are ".lpk" files). The
// target is Target/Filename relative to the project, else the main unit's name beside the project; no extension is
// added.
//
// Writing "DCC_Define" changes only the "-d" options of the custom options: those still listed stay where they are
// and as they are written, those no longer listed go with the blank before them, new ones follow the last "-d"
// option (or end the options). Other keys set the element's Value attribute. An element that is missing is added
// with the elements above it that are missing; an empty value for a missing element changes nothing.
#pragma once

#include "ProjectFile.h"

namespace Hosts {

class TLpiFile final : public TProjectFile {
public:
  TLpiFile(std::string fileName, std::string text);

  std::optional<std::string> OwnValue(int configuration, std::string_view key) const override;
  void SetOwnValue(int configuration, std::string_view key, std::string_view value) override;
  ToolsAPI::TVariant OptionValue(int configuration, const std::string &platform, std::string_view name) const override;
  std::string TargetName(int configuration, const std::string &platform) const override;
  std::string MainSource() const override;
  std::vector<std::string> SourceFiles() const override;

private:
  pugi::xml_node ModeItem(int configuration) const;
  pugi::xml_node CompilerOptions(int configuration) const;
  std::vector<pugi::xml_node> Units() const;
  std::string Expanded(std::string_view value, pugi::xml_node at) const;
};

// The custom options `options` with their "-d" options made the non-empty ";"-separated parts of `defines`, as
// described above.
std::string RewriteDefineOptions(std::string_view options, std::string_view defines);

} // namespace Hosts

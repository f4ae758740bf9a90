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
// Option values are what a build of the mode sees, as Lazarus makes them:
//  - The mode's variables: the "IDEMacro" additions of the project (BuildModes/SharedMatrixOptions) that apply to
//    the mode, then TargetOS, TargetCPU, SrcOS and SrcOS2 for this host where they are not set, LCLWidgetType from
//    the IDE's macros; then the mode's Conditionals script runs on them (see LpiConditionals.h).
//  - "DCC_Define" and "Defines" list the "-d" options of the custom options, then of what the script adds to
//    CustomOptions, then of the "Custom" additions of the project that apply to the mode. "DCC_UnitSearchPath" and
//    "DCC_IncludePath" get the script's UnitPath and IncPath after their own; "DCC_DcuOutput" is the script's
//    OutputDir when it sets one.
//  - Macros "$(Name)" are expanded: ProjPath, then the mode's variables, then what the IDE's macros give; others
//    stay as they are. A script that fails raises EProjectFileError at the mode's Conditionals.
// "GenPackage" is false (packages are ".lpk" files). The target is Target/Filename relative to the project, else the
// main unit's name beside the project; no extension is added.
//
// Inside an IDE (TIdeProject) a mode's options are the IDE's, saved or not, where it holds them (the custom options,
// Conditionals, search paths, output directory, target file name and syntax mode), and writing one sets it in the
// IDE's project as well as in the text.
//
// Writing "DCC_Define" changes only the "-d" options of the custom options: those still listed stay where they are
// and as they are written, those no longer listed go with the blank before them, new ones follow the last "-d"
// option (or end the options). Other keys set the element's Value attribute. An element that is missing is added
// with the elements above it that are missing; an empty value for a missing element changes nothing.
#pragma once

#include "LpiConditionals.h"
#include "ProjectFile.h"

namespace Hosts {

class TLpiFile final : public TProjectFile {
public:
  TLpiFile(std::string fileName, std::string text, TIdeProject ide = {});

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
  // The mode's option at that path below its compiler options: as the IDE holds it when it does, else the file's.
  std::string ModeText(int configuration, const std::vector<std::string> &path) const;
  std::string Expanded(std::string_view value, pugi::xml_node at, const TScriptVariables &variables) const;
  // The mode's variables once its Conditionals have run (see above).
  TScriptVariables Variables(int configuration) const;
  // The values of the project's matrix additions of that type that apply to the mode, in the file's order, with
  // their macro names.
  std::vector<std::pair<std::string, std::string>> MatrixOptions(int configuration, std::string_view type) const;

  TIdeProject FIde;
};

// The custom options `options` with their "-d" options made the non-empty ";"-separated parts of `defines`, as
// described above.
std::string RewriteDefineOptions(std::string_view options, std::string_view defines);

} // namespace Hosts

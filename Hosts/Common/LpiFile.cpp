/*
 * Turns the build modes of a Lazarus project's XML into configurations and reads, writes and
 * evaluates their options. The constructor lists the modes with the default one first, and the
 * configuration index the other methods take counts in that order. A key becomes an element path
 * through MapKey, and ModeText reads that path, preferring what the IDE holds to the XML;
 * SetOwnValue takes the same path in reverse, IDE first. OptionValue and TargetName describe a
 * build instead: they collect the mode's Variables, which runs its Conditionals script, and expand
 * macros with them.
 */
#include "LpiFile.h"

#include <System/SysUtils.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace Hosts {

namespace {

namespace fs = std::filesystem;
using System::SameText;
using System::Trim;

// MapKey fills Path with at least two segments, outermost element first.
struct TKey {
  std::vector<std::string> Path; // below the mode's <CompilerOptions>
  bool Defines = false;          // the "-d" options of the custom options
};

// Guards the segments of a "/" key, since SetOwnValue may create elements with these names. The
// casts are needed because the character functions are undefined for negative char values.
bool IsElementName(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// The four fixed names match in any case, but the segments of a "/" key keep their spelling, as
// XML element names are case-sensitive. "Target/Filename" gives {"Target", "Filename"}; "Target/"
// or "A//B" has an empty segment and gives nothing.
std::optional<TKey> MapKey(std::string_view key) {
  if (SameText(key, "DCC_Define"))
    return TKey{{"Other", "CustomOptions"}, true};
  if (SameText(key, "DCC_UnitSearchPath"))
    return TKey{{"SearchPaths", "OtherUnitFiles"}};
  if (SameText(key, "DCC_IncludePath"))
    return TKey{{"SearchPaths", "IncludeFiles"}};
  if (SameText(key, "DCC_DcuOutput"))
    return TKey{{"SearchPaths", "UnitOutputDirectory"}};
  if (key.find('/') == std::string_view::npos)
    return std::nullopt;
  TKey mapped;
  for (std::size_t start = 0;;) {
    const std::size_t slash = key.find('/', start);
    // Without a further slash the length is npos, which takes the rest of the key.
    const std::string_view segment = key.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!IsElementName(segment))
      return std::nullopt;
    mapped.Path.emplace_back(segment);
    if (slash == std::string_view::npos)
      return mapped;
    start = slash + 1;
  }
}

bool IsTrue(std::string_view value) { return SameText(Trim(value), "true"); }

// The name under which the IDE holds the option at that path below a mode's compiler options; null for others.
const char *IdeOptionName(const std::vector<std::string> &path) {
  // Conditionals has a single segment, so MapKey cannot produce it; Variables asks ModeText for it
  // directly.
  static const std::pair<std::string_view, const char *> options[] = {
      {"Other/CustomOptions", "CustomOptions"},
      {"Conditionals", "Conditionals"},
      {"SearchPaths/OtherUnitFiles", "OtherUnitFiles"},
      {"SearchPaths/IncludeFiles", "IncludeFiles"},
      {"SearchPaths/UnitOutputDirectory", "UnitOutputDirectory"},
      {"Target/Filename", "TargetFilename"},
      {"Parsing/SyntaxOptions/SyntaxMode", "SyntaxMode"}};
  std::string joined;
  for (const std::string &segment : path)
    joined += (joined.empty() ? "" : "/") + segment;
  for (const auto &[at, name] : options)
    if (SameText(at, joined))
      return name;
  return nullptr;
}

// A missing element yields pugixml's null node, whose children are null too, so the walk needs no
// checks and a Value read from the result is empty.
pugi::xml_node Below(pugi::xml_node node, const std::vector<std::string> &path) {
  for (const std::string &segment : path)
    node = node.child(segment.c_str());
  return node;
}

bool IsOptionBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Options as the compiler's command line splits them: at blanks, except inside quotes.
struct TToken {
  std::size_t Begin, End;
};
// Gives half-open ranges rather than copies so that RewriteDefineOptions can also copy the blanks
// between tokens unchanged. For -dA, two blanks and "-Fu x" in double quotes the ranges are {0, 3}
// and {5, 12}.
std::vector<TToken> Tokenize(std::string_view options) {
  std::vector<TToken> tokens;
  std::size_t i = 0;
  while (i < options.size()) {
    while (i < options.size() && IsOptionBlank(options[i]))
      ++i;
    if (i == options.size())
      break;
    const std::size_t begin = i;
    char quote = 0;
    // quote holds the character that opened the quotation, so the other kind is ordinary text
    // inside it. A quotation that is never closed runs to the end of the options.
    for (; i < options.size() && (quote || !IsOptionBlank(options[i])); ++i)
      if (quote ? options[i] == quote : (options[i] == '"' || options[i] == '\''))
        quote = quote ? 0 : options[i];
    tokens.push_back({begin, i});
  }
  return tokens;
}

// A bare "-d" names nothing and does not count, so the text after the prefix is never empty.
bool IsDefineOption(std::string_view token) { return token.size() > 2 && token.starts_with("-d"); }

std::vector<std::string> DefinesOf(std::string_view options) {
  std::vector<std::string> defines;
  for (const TToken &token : Tokenize(options))
    if (const std::string_view text = options.substr(token.Begin, token.End - token.Begin); IsDefineOption(text))
      defines.emplace_back(text.substr(2));
  return defines;
}

// Targets as the matrix additions list them ("*", "#project,-somepackage"): one pattern that fits and no "-"
// pattern that fits first.
bool FitsTargets(std::string_view target, std::string_view targets) {
  bool fits = false;
  for (std::size_t start = 0; start < targets.size();) {
    // The last pattern has no comma: its end becomes the size, start moves past it and the loop
    // stops.
    const std::size_t comma = std::min(targets.find(',', start), targets.size());
    std::string_view pattern = targets.substr(start, comma - start);
    start = comma + 1;
    const bool negated = pattern.starts_with('-');
    if (negated)
      pattern.remove_prefix(1);
    if (!pattern.empty() && System::MatchesWildcard(target, pattern)) {
      // A fitting "-" pattern decides wherever it stands: "*,-#project" refuses "#project" just as
      // "-#project,*" does.
      if (negated)
        return false;
      fits = true;
    }
  }
  return fits;
}

std::string Joined(const std::vector<std::string> &parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i ? ";" : "") + parts[i];
  return text;
}

} // namespace

// Walks the old options once, copying what stays and crossing each kept define off the wanted
// list; what remains there is new. With "-O2 -dA -dB -g" and "B;C", -dA goes, -dB stays and -dC is
// inserted after it: "-O2 -dB -dC -g".
std::string RewriteDefineOptions(std::string_view options, std::string_view defines) {
  std::vector<std::string> wanted;
  // The loop also runs for start equal to the size, so an empty list passes once and its empty
  // part is skipped.
  for (std::size_t start = 0; start <= defines.size();) {
    const std::size_t semicolon = std::min(defines.find(';', start), defines.size());
    if (const std::string_view part = Trim(defines.substr(start, semicolon - start)); !part.empty())
      wanted.emplace_back(part);
    start = semicolon + 1;
  }

  std::string result;
  std::size_t position = 0;
  std::size_t afterLastDefine = std::string::npos;
  bool anyKept = false;
  std::optional<std::string_view> leadingGap; // the blanks before a first option that went
  for (const TToken &token : Tokenize(options)) {
    std::string_view gap = options.substr(position, token.Begin - position);
    const std::string_view text = options.substr(token.Begin, token.End - token.Begin);
    position = token.End;
    if (IsDefineOption(text)) {
      // Names are compared with their case. Each match uses up one wanted entry, so for "-dA -dA"
      // and the list "A" the first option stays and the second goes.
      const auto it = std::find(wanted.begin(), wanted.end(), text.substr(2));
      if (it == wanted.end()) {
        if (!anyKept && !leadingGap)
          leadingGap = gap;
        continue;
      }
      wanted.erase(it);
    }
    // When options at the front were dropped, the first one kept takes over the blanks that stood
    // before them. "-dA -g" without A therefore becomes "-g", not " -g".
    if (!anyKept && leadingGap)
      gap = *leadingGap;
    result.append(gap).append(text);
    anyKept = true;
    if (IsDefineOption(text))
      afterLastDefine = result.size();
  }
  std::string added;
  for (const std::string &define : wanted)
    added += " -d" + define;
  // Each addition brings its own leading blank, which is cut off only when nothing stands before
  // it. If no define was kept, the additions follow the last kept option.
  if (afterLastDefine != std::string::npos)
    result.insert(afterLastDefine, added);
  else
    result += result.empty() && !added.empty() ? added.substr(1) : added;
  // The blanks after the last token are kept; position is 0 if there was no token, so options of
  // blanks alone survive too.
  return result.append(options.substr(position));
}

// Checks the root and the mode names before building FConfigurations. Names must be unique
// regardless of case because ModeItem later finds a mode's element by name alone.
TLpiFile::TLpiFile(std::string fileName, std::string text, TIdeProject ide)
    : TProjectFile(std::move(fileName), std::move(text)), FIde(std::move(ide)) {
  const pugi::xml_node root = FXml.Root();
  if (std::string_view(root.name()) != "CONFIG")
    FXml.Fail(root, std::string("this is no Lazarus project: the root element is <") + root.name() + ">, not <CONFIG>");
  const pugi::xml_node modes = root.child("ProjectOptions").child("BuildModes");
  std::vector<std::string> names;
  std::size_t defaultMode = 0;
  bool defaultFound = false;
  for (const pugi::xml_node item : modes.children()) {
    // SharedMatrixOptions stands among the same children, so the name prefix is what keeps it from
    // being taken for a mode.
    if (item.type() != pugi::node_element || !std::string_view(item.name()).starts_with("Item"))
      continue;
    std::string name(Trim(item.attribute("Name").value()));
    if (name.empty())
      FXml.Fail(item, "a build mode without a name");
    for (const std::string &seen : names)
      if (SameText(seen, name))
        FXml.Fail(item, "build mode '" + name + "' is declared twice");
    // The first item marked Default wins. The size before the name is added is that item's own
    // index.
    if (!defaultFound && IsTrue(item.attribute("Default").value())) {
      defaultMode = names.size();
      defaultFound = true;
    }
    names.push_back(std::move(name));
  }
  // With no modes declared, defaultMode is still 0, which the rotation below needs to be a valid
  // index.
  if (names.empty())
    names.emplace_back("Default");
  // Brings the default mode to the front and keeps the order of the others: A, B, C with C as
  // default becomes C, A, B. Index 0 as the base depends on this.
  std::rotate(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(defaultMode),
              names.begin() + static_cast<std::ptrdiff_t>(defaultMode) + 1);
  // The last member is the parent's index: -1 for the base, 0 for the other modes.
  for (std::size_t i = 0; i < names.size(); ++i)
    FConfigurations.push_back({names[i], names[i], i == 0 ? -1 : 0});
  // If Active is absent or names no mode, FInitial keeps the value it had.
  const std::string_view active = Trim(modes.attribute("Active").value());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (SameText(names[i], active))
      FInitial = static_cast<int>(i);
}

// Searches by name because the rotation in the constructor makes configuration indexes differ from
// positions in the file. The result is null for the "Default" mode of a project without build
// modes; an index out of range throws from at().
pugi::xml_node TLpiFile::ModeItem(int configuration) const {
  const std::string &name = FConfigurations.at(static_cast<std::size_t>(configuration)).Name;
  for (const pugi::xml_node item : FXml.Root().child("ProjectOptions").child("BuildModes").children())
    if (item.type() == pugi::node_element && std::string_view(item.name()).starts_with("Item") &&
        SameText(Trim(item.attribute("Name").value()), name))
      return item;
  return {};
}

// The default mode's options come from the top level even when it has an item of its own. The node
// is null if the element is absent.
pugi::xml_node TLpiFile::CompilerOptions(int configuration) const {
  return configuration == 0 ? FXml.Root().child("CompilerOptions") : ModeItem(configuration).child("CompilerOptions");
}

// The file is read only if there is no IDE callback, the IDE has no name for the path, or it gives
// no answer. An answer that holds empty text still wins over the file.
std::string TLpiFile::ModeText(int configuration, const std::vector<std::string> &path) const {
  if (FIde.Option)
    if (const char *option = IdeOptionName(path))
      if (auto live = FIde.Option(FileName(), FConfigurations.at(static_cast<std::size_t>(configuration)).Name, option))
        return std::move(*live);
  return Below(CompilerOptions(configuration), path).attribute("Value").value();
}

// The result always holds a value: an unknown key gives an empty string. OptionValue dereferences
// it without a check.
std::optional<std::string> TLpiFile::OwnValue(int configuration, std::string_view key) const {
  const auto mapped = MapKey(key);
  if (!mapped)
    return std::string();
  std::string value = ModeText(configuration, mapped->Path);
  return mapped->Defines ? Joined(DefinesOf(value)) : value;
}

// Finds how much of the path exists, computes the new text from the current value, offers it to
// the IDE and only then changes the XML.
void TLpiFile::SetOwnValue(int configuration, std::string_view key, std::string_view value) {
  const auto mapped = MapKey(key);
  if (!mapped)
    throw std::invalid_argument("'" + std::string(key) + "' is no option of a Lazarus project");
  // Where the value goes: the deepest element of its path that is there.
  pugi::xml_node node = CompilerOptions(configuration);
  // Names of absent elements, outermost first. If only CompilerOptions exists, "Target/Filename"
  // leaves node there and puts both Target and Filename in this list.
  std::vector<std::string> missing;
  if (!node)
    missing.emplace_back("CompilerOptions");
  // Without a CompilerOptions node the loop does not run and depth stays 0, so the whole path
  // counts as missing.
  std::size_t depth = 0;
  for (; node && depth < mapped->Path.size(); ++depth) {
    const pugi::xml_node child = node.child(mapped->Path[depth].c_str());
    if (!child)
      break;
    node = child;
  }
  missing.insert(missing.end(), mapped->Path.begin() + static_cast<std::ptrdiff_t>(depth), mapped->Path.end());

  // The defines are rewritten in the text the IDE holds, if it does, so custom options not yet
  // saved are kept.
  const std::string old = ModeText(configuration, mapped->Path);
  const std::string text = mapped->Defines ? RewriteDefineOptions(old, value) : std::string(value);
  // The IDE's project first: what it refuses is not written into the text either.
  if (const char *option = FIde.SetOption ? IdeOptionName(mapped->Path) : nullptr)
    if (!FIde.SetOption(FileName(), FConfigurations.at(static_cast<std::size_t>(configuration)).Name, option, text))
      throw std::invalid_argument("the IDE did not take the value of '" + std::string(key) + "'");
  if (missing.empty()) {
    FXml.SetAttribute(node, "Value", text);
    return;
  }
  // An absent element already reads as empty, so none is created; by now the IDE has been given
  // the empty text.
  if (text.empty())
    return;
  // Built from the inside out: the innermost element carries the value, and the loop wraps it in
  // each element above, as Filename in Target. Everything missing is then added with one
  // AppendChild.
  TNewElement element{missing.back(), {{"Value", text}}, {}, {}};
  for (auto it = missing.rbegin() + 1; it != missing.rend(); ++it)
    element = TNewElement{*it, {}, {}, {std::move(element)}};
  // node is null only when CompilerOptions itself is missing, and then the new elements go into
  // the element that should contain it.
  const pugi::xml_node parent = node ? node : configuration == 0 ? FXml.Root() : ModeItem(configuration);
  FXml.AppendChild(parent, element);
}

// An item applies if its type, its targets and its list of modes all fit. An absent Type counts as
// "Custom" and absent Targets as "*".
std::vector<std::pair<std::string, std::string>> TLpiFile::MatrixOptions(int configuration,
                                                                         std::string_view type) const {
  std::vector<std::pair<std::string, std::string>> options;
  const std::string &mode = FConfigurations.at(static_cast<std::size_t>(configuration)).Name;
  const pugi::xml_node matrix = FXml.Root().child("ProjectOptions").child("BuildModes").child("SharedMatrixOptions");
  for (const pugi::xml_node item : matrix.children()) {
    if (item.type() != pugi::node_element || !std::string_view(item.name()).starts_with("Item"))
      continue;
    const pugi::xml_attribute typeAttribute = item.attribute("Type");
    if (!SameText(typeAttribute ? typeAttribute.value() : "Custom", type))
      continue;
    const pugi::xml_attribute targets = item.attribute("Targets");
    if (!FitsTargets("#project", targets ? targets.value() : "*"))
      continue;
    // An absent or empty Modes attribute leaves one empty name to compare, which matches no mode,
    // so such an item applies nowhere.
    bool forMode = false;
    const std::string_view modes = item.attribute("Modes").value();
    for (std::size_t start = 0; start <= modes.size() && !forMode;) {
      const std::size_t comma = std::min(modes.find(',', start), modes.size());
      forMode = SameText(Trim(modes.substr(start, comma - start)), mode);
      start = comma + 1;
    }
    if (forMode)
      options.emplace_back(item.attribute("MacroName").value(), item.attribute("Value").value());
  }
  return options;
}

// The order sets the precedence: matrix additions come first, a later one replacing an earlier one
// of the same name, defaults fill only the gaps, and the script then works on the result in place.
TScriptVariables TLpiFile::Variables(int configuration) const {
  TScriptVariables variables;
  for (auto &[name, value] : MatrixOptions(configuration, "IDEMacro"))
    if (!Trim(name).empty())
      variables[std::string(Trim(name))] = TScriptValue::OfText(std::move(value));
  const auto fromIde = [&](std::string_view name) -> std::optional<std::string> {
    return FIde.Macro ? FIde.Macro(name) : std::nullopt;
  };
  // SrcOS2 is defined as empty text, whereas LCLWidgetType stays undefined if the IDE gives no
  // macro for it.
  const std::pair<const char *, std::optional<std::string>> defaults[] = {{"TargetOS", HostTargetOS()},
                                                                          {"TargetCPU", HostTargetCPU()},
                                                                          {"SrcOS", std::string("unix")},
                                                                          {"SrcOS2", std::string()},
                                                                          {"LCLWidgetType", fromIde("LCLWidgetType")}};
  for (const auto &[name, value] : defaults)
    if (value && !variables.contains(name))
      variables[name] = TScriptValue::OfText(*value);

  const pugi::xml_node conditionals = CompilerOptions(configuration).child("Conditionals");
  const std::string script = ModeText(configuration, {"Conditionals"});
  if (Trim(script).empty())
    return variables;
  // GetIDEValue answers what the IDE itself builds for, whatever the script assigns.
  const TScriptVariables ide = variables;
  // Reads the copy made above, because RunConditionals changes variables while it may still ask
  // for these values.
  const TScriptIdeValues ideValues = [&](std::string_view function, std::string_view name) {
    if (SameText(function, "GetProjValue")) {
      // Only FPC_FULLVERSION is answered, and only if the IDE's macro is an integer; otherwise the
      // script gets a value without content.
      const auto version = SameText(name, "FPC_FULLVERSION") ? fromIde("FPC_FULLVERSION") : std::nullopt;
      const auto number = version ? System::TryParseInt<std::int64_t>(Trim(*version)) : std::nullopt;
      return number ? TScriptValue::OfNumber(*number) : TScriptValue();
    }
    static const std::pair<const char *, const char *> names[] = {{"OS", "TargetOS"},
                                                                  {"CPU", "TargetCPU"},
                                                                  {"SrcOS", "SrcOS"},
                                                                  {"SrcOS2", "SrcOS2"},
                                                                  {"LCLWidgetType", "LCLWidgetType"}};
    for (const auto &[asked, variable] : names)
      if (SameText(name, asked)) {
        const auto it = ide.find(variable);
        return it == ide.end() ? TScriptValue() : it->second;
      }
    return TScriptValue();
  };
  try {
    RunConditionals(script, variables, ideValues);
  } catch (const EScriptError &error) {
    // The script may come from the IDE while the file has no Conditionals element; the error is
    // then placed at the root.
    FXml.Fail(conditionals ? conditionals : FXml.Root(),
              "the Conditionals of build mode '" + FConfigurations.at(static_cast<std::size_t>(configuration)).Name +
                  "' fail at " + error.what());
  }
  return variables;
}

// ProjPath is looked up before the variables, so a script or matrix addition cannot redefine it.
// It ends in a slash: "$(ProjPath)src" becomes the src directory below the project. The node at
// serves only to place an error.
std::string TLpiFile::Expanded(std::string_view value, pugi::xml_node at, const TScriptVariables &variables) const {
  const std::string projectPath = ProjectDirectory() + "/";
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    if (SameText(name, "ProjPath"))
      return projectPath;
    if (const auto it = variables.find(name); it != variables.end())
      return it->second.AsText();
    return FIde.Macro ? FIde.Macro(name) : std::nullopt;
  };
  try {
    return ExpandReferences(value, lookup, MaxValueSize);
  } catch (const std::length_error &) {
    FXml.Fail(at, "a value grows beyond " + std::to_string(MaxValueSize >> 20) + " MiB with its macros expanded");
  }
}

// The platform is not used. Unlike OwnValue, this adds what the script and the matrix contribute,
// and an unknown name gives an empty variant rather than an empty string.
ToolsAPI::TVariant TLpiFile::OptionValue(int configuration, const std::string &, std::string_view name) const {
  if (SameText(name, "GenPackage"))
    return false;
  const std::string_view key = SameText(name, "Defines") ? std::string_view("DCC_Define") : name;
  const auto mapped = MapKey(key);
  if (!mapped)
    return {};
  const pugi::xml_node options = CompilerOptions(configuration);
  const TScriptVariables variables = Variables(configuration);
  // A variable without content counts as unset, but one set to empty text counts as set, which
  // matters for OutputDir below.
  const auto variable = [&](const char *variableName) -> std::optional<std::string> {
    const auto it = variables.find(variableName);
    if (it == variables.end() || it->second.Kind == TScriptValue::TKind::None)
      return std::nullopt;
    return it->second.AsText();
  };
  std::string value;
  if (mapped->Defines) {
    // The sources are joined with blanks so that their options stay separate tokens. Macros are
    // expanded before the defines are picked out, so a macro that yields "-dX" contributes X.
    std::string custom = ModeText(configuration, mapped->Path);
    if (const auto added = variable("CustomOptions"))
      custom += " " + *added;
    for (const auto &[macro, addition] : MatrixOptions(configuration, "Custom"))
      custom += " " + addition;
    value = Joined(DefinesOf(Expanded(custom, options ? options : FXml.Root(), variables)));
  } else {
    value = *OwnValue(configuration, key);
    const char *addedBy = SameText(key, "DCC_UnitSearchPath") ? "UnitPath"
                          : SameText(key, "DCC_IncludePath")  ? "IncPath"
                                                              : nullptr;
    // Adds a separator only where neither side has one: "src" and "lib" give "src;lib", as do
    // "src;" and "lib". With no paths of its own the mode gets just "lib".
    if (const auto added = addedBy ? variable(addedBy) : std::nullopt; added && !Trim(*added).empty()) {
      const std::string_view more = Trim(*added);
      value += (Trim(value).empty() || value.ends_with(';') || more.starts_with(';') ? "" : ";") + std::string(more);
    }
    // Replaces the mode's directory rather than adding to it, and does so before the expansion so
    // that macros in OutputDir are resolved too.
    if (SameText(key, "DCC_DcuOutput"))
      if (const auto output = variable("OutputDir"))
        value = *output;
    value = Expanded(value, options ? options : FXml.Root(), variables);
  }
  return value;
}

// Runs the mode's Conditionals as well, so a failing script raises an error here. Without a file
// name, a main unit "src/app.lpr" gives "app" in the project's directory, not in src; without a
// main unit the project file's own name is used.
std::string TLpiFile::TargetName(int configuration, const std::string &) const {
  const pugi::xml_node filename = CompilerOptions(configuration).child("Target").child("Filename");
  std::string target = Expanded(Trim(ModeText(configuration, {"Target", "Filename"})),
                                filename ? filename : FXml.Root(), Variables(configuration));
  if (target.empty()) {
    const std::string mainSource = MainSource();
    target = fs::path(mainSource.empty() ? FileName() : mainSource).stem().string();
  }
  return FullPath(target);
}

// The position in this list is the number that MainUnit refers to, so units must not be filtered
// out here.
std::vector<pugi::xml_node> TLpiFile::Units() const {
  std::vector<pugi::xml_node> units;
  for (const pugi::xml_node unit : FXml.Root().child("ProjectOptions").child("Units").children())
    if (unit.type() == pugi::node_element && std::string_view(unit.name()).starts_with("Unit"))
      units.push_back(unit);
  return units;
}

std::string TLpiFile::MainSource() const {
  const std::string_view index =
      Trim(FXml.Root().child("ProjectOptions").child("General").child("MainUnit").attribute("Value").value());
  // An absent MainUnit means the first unit. Text that is no integer becomes -1, which the range
  // check turns into no main source.
  const int main = index.empty() ? 0 : System::TryParseInt<int>(index).value_or(-1);
  const std::vector<pugi::xml_node> units = Units();
  if (main < 0 || static_cast<std::size_t>(main) >= units.size())
    return {};
  const std::string_view name =
      Trim(units[static_cast<std::size_t>(main)].child("Filename").attribute("Value").value());
  return name.empty() ? std::string() : FullPath(name);
}

// The main source comes first whether or not it is marked as part of the project; the other units
// need that mark.
std::vector<std::string> TLpiFile::SourceFiles() const {
  std::vector<std::string> files;
  if (std::string main = MainSource(); !main.empty())
    files.push_back(std::move(main));
  for (const pugi::xml_node unit : Units()) {
    const std::string_view name = Trim(unit.child("Filename").attribute("Value").value());
    if (name.empty() || !IsTrue(unit.child("IsPartOfProject").attribute("Value").value()))
      continue;
    std::string file = FullPath(name);
    // Both paths have been through FullPath, so a plain comparison recognizes the main source in
    // the unit list.
    if (!files.empty() && files.front() == file)
      continue;
    const bool hasForm = IsTrue(unit.child("HasResources").attribute("Value").value());
    // file is moved from here, so the form's name is derived from the list's last entry:
    // "main.pas" is followed by "main.lfm".
    files.push_back(std::move(file));
    if (hasForm)
      files.push_back(fs::path(files.back()).replace_extension("lfm").string());
  }
  return files;
}

} // namespace Hosts

/*
 * Reads a Delphi project's MSBuild XML, changes single options in it, and works out the values
 * that hold for one configuration and platform. The constructor fills FConfigurations, with the
 * base at index 0 and each Parent an index into the same list; the other methods take such
 * indexes. OwnValue and SetOwnValue deal with the raw text in a configuration's own groups.
 * Evaluate instead runs through the property groups in document order and expands references, and
 * OptionValue and TargetName pick their answers from its result.
 */
#include "DprojFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace Hosts {

namespace {

namespace fs = std::filesystem;
using System::SameText;
using System::Trim;

// Evaluating a project stops before its values take more than this altogether.
constexpr std::size_t MaxEvaluatedSize = std::size_t{64} << 20;

// An MSBuild property name: a letter or '_', then letters, digits, '_' or '-'.
bool IsPropertyName(std::string_view name) {
  // The cast matters: isalpha and isalnum are undefined for negative char values, which bytes
  // beyond ASCII can be.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
      return false;
  return true;
}

// The key of a configuration's own group: the condition "'$(Key)'!=''", blanks allowed around the operator.
std::optional<std::string_view> OwnGroupKey(std::string_view condition) {
  // For "'$(Cfg_1)'!=''" the key runs from offset 3 up to the ")'" at 8, and the rest is "!=''". A
  // condition that compares with something else, or goes on after the empty quotes, is no own
  // group.
  std::string_view c = Trim(condition);
  if (!c.starts_with("'$("))
    return std::nullopt;
  const std::size_t close = c.find(")'", 3);
  if (close == std::string_view::npos)
    return std::nullopt;
  const std::string_view key = c.substr(3, close - 3);
  std::string_view rest = Trim(c.substr(close + 2));
  if (!IsPropertyName(key) || !rest.starts_with("!="))
    return std::nullopt;
  rest = Trim(rest.substr(2));
  return rest == "''" ? std::optional(key) : std::nullopt;
}

// A group without a Condition gives an empty string here and so no key.
std::optional<std::string_view> GroupKey(pugi::xml_node group) {
  return OwnGroupKey(group.attribute("Condition").value());
}

bool IsTrue(std::string_view value) { return SameText(Trim(value), "true"); }

// A missing child is a null node whose text is empty, so callers need not test for it first.
std::string TrimmedText(pugi::xml_node node) { return std::string(Trim(node.text().get())); }

} // namespace

TDprojFile::TDprojFile(std::string fileName, std::string text) : TProjectFile(std::move(fileName), std::move(text)) {
  // The root is checked first, so a file of another kind is reported as such and not as a project
  // without configurations. Code after a call of Fail relies on Fail not returning.
  const pugi::xml_node root = FXml.Root();
  if (std::string_view(root.name()) != "Project")
    FXml.Fail(root,
              std::string("this is no MSBuild project: the root element is <") + root.name() + ">, not <Project>");
  ReadConfigurations();
}

// Collects and checks the declared configurations, moves the base to the front, turns parent names
// into indexes, and only then fills FConfigurations.
void TDprojFile::ReadConfigurations() {
  // Keeps the parent's name until all items are read, because a parent may be declared after its
  // child, and the node so that errors can point at it.
  struct TItem {
    TConfiguration Configuration;
    std::string ParentName;
    pugi::xml_node Node;
  };
  std::vector<TItem> items;
  const pugi::xml_node root = FXml.Root();
  for (const pugi::xml_node group : root.children("ItemGroup"))
    for (const pugi::xml_node item : group.children("BuildConfiguration")) {
      const std::string name(Trim(item.attribute("Include").value()));
      if (name.empty())
        FXml.Fail(item, "a build configuration without a name (its Include attribute is empty)");
      const std::string key = TrimmedText(item.child("Key"));
      if (key.empty())
        FXml.Fail(item, "build configuration '" + name + "' has no Key");
      if (!IsPropertyName(key))
        FXml.Fail(item.child("Key"),
                  "build configuration '" + name + "' has the key '" + key + "', which is no property name");
      // Names and keys must both be unique, since parents are looked up by either and property
      // groups are matched by key.
      for (const TItem &seen : items) {
        if (SameText(seen.Configuration.Name, name))
          FXml.Fail(item, "build configuration '" + name + "' is declared twice");
        if (SameText(seen.Configuration.Key, key))
          FXml.Fail(item, "build configurations '" + seen.Configuration.Name + "' and '" + name +
                              "' have the same key '" + key + "'");
      }
      items.push_back({{name, key, -1}, TrimmedText(item.child("CfgParent")), item});
    }

  if (items.empty()) {
    // A project that declares none still gets a base, so FConfigurations is never empty.
    FConfigurations.push_back({"Base", "Base", -1});
  } else {
    // The base configuration goes first, the others keep their order.
    const auto base = std::find_if(items.begin(), items.end(),
                                   [](const TItem &item) { return SameText(item.Configuration.Key, "Base"); });
    if (base == items.end())
      FXml.Fail(items.front().Node, "the project has build configurations but none with the key Base");
    if (!base->ParentName.empty())
      FXml.Fail(base->Node.child("CfgParent"),
                "the base configuration '" + base->Configuration.Name + "' names a parent");
    // Turns [Debug, Base, Release] into [Base, Debug, Release]. This has to come before the loop
    // below, which stores positions in this list as parents.
    std::rotate(items.begin(), base, base + 1);
    // Starts at 1: the base keeps the parent -1, which ends every walk up the ancestors.
    for (std::size_t i = 1; i < items.size(); ++i) {
      TItem &item = items[i];
      if (item.ParentName.empty()) {
        item.Configuration.Parent = 0; // what is not derived from another configuration derives from the base
        continue;
      }
      // The parent is named by its key ("Cfg_1"), as the IDE writes it; a name is taken where no key matches.
      auto parent = std::find_if(items.begin(), items.end(), [&](const TItem &other) {
        return SameText(other.Configuration.Key, item.ParentName);
      });
      if (parent == items.end())
        parent = std::find_if(items.begin(), items.end(),
                              [&](const TItem &other) { return SameText(other.Configuration.Name, item.ParentName); });
      if (parent == items.end())
        FXml.Fail(item.Node.child("CfgParent"), "build configuration '" + item.Configuration.Name +
                                                    "' names the parent '" + item.ParentName +
                                                    "', which the project does not have");
      item.Configuration.Parent = static_cast<int>(parent - items.begin());
    }
    for (const TItem &item : items) {
      int at = item.Configuration.Parent;
      // The walk stops at the base, index 0. Without a loop it takes fewer steps than there are
      // items, so more steps than items prove one; with three items, a configuration naming itself
      // fails at step 4. Evaluate follows the same links without such a count and depends on this
      // check.
      for (std::size_t steps = 0; at > 0; at = items[static_cast<std::size_t>(at)].Configuration.Parent)
        if (++steps > items.size())
          FXml.Fail(item.Node, "build configuration '" + item.Configuration.Name + "' is its own ancestor");
      FConfigurations.push_back(item.Configuration);
    }
  }

  for (const pugi::xml_node group : root.children("PropertyGroup")) {
    // The first group without a condition that holds a Config element decides, even if its name
    // matches no configuration; FInitial then keeps the value it had. A Condition on the Config
    // element itself is not looked at.
    if (group.attribute("Condition"))
      continue;
    if (const pugi::xml_node config = group.child("Config")) {
      const std::string name = TrimmedText(config);
      for (std::size_t i = 0; i < FConfigurations.size(); ++i)
        if (SameText(FConfigurations[i].Name, name))
          FInitial = static_cast<int>(i);
      break;
    }
  }
}

// The last match wins, as a later assignment replaces an earlier one in MSBuild. Elements with a
// Condition of their own are passed over. The node is null when there is no match, and an index
// out of range throws from at().
pugi::xml_node TDprojFile::OwnElement(int configuration, std::string_view key) const {
  const std::string &own = FConfigurations.at(static_cast<std::size_t>(configuration)).Key;
  pugi::xml_node found;
  for (const pugi::xml_node group : FXml.Root().children("PropertyGroup")) {
    const auto groupKey = GroupKey(group);
    if (!groupKey || !SameText(*groupKey, own))
      continue;
    for (const pugi::xml_node element : group.children())
      if (element.type() == pugi::node_element && SameText(element.name(), key) && !element.attribute("Condition"))
        found = element;
  }
  return found;
}

std::optional<std::string> TDprojFile::OwnValue(int configuration, std::string_view key) const {
  const pugi::xml_node element = OwnElement(configuration, key);
  // An element that is present but empty gives an empty string, not nullopt; references such as
  // "$(Name)" stay unexpanded.
  return element ? std::optional<std::string>(element.text().get()) : std::nullopt;
}

void TDprojFile::SetOwnValue(int configuration, std::string_view key, std::string_view value) {
  // The key becomes an XML element name and must be one that a "$(...)" reference can name.
  if (!IsPropertyName(key))
    throw std::invalid_argument("'" + std::string(key) + "' is no option name of a Delphi project");
  // Changes the element that OwnValue reads, so the new value is the one read back.
  if (const pugi::xml_node element = OwnElement(configuration, key)) {
    FXml.SetElementText(element, value);
    return;
  }
  const std::string &own = FConfigurations.at(static_cast<std::size_t>(configuration)).Key;
  const pugi::xml_node root = FXml.Root();
  pugi::xml_node firstOwn, firstVariant, lastGroup;
  for (const pugi::xml_node group : root.children("PropertyGroup")) {
    lastGroup = group;
    const auto groupKey = GroupKey(group);
    if (!groupKey)
      continue;
    if (!firstOwn && SameText(*groupKey, own))
      firstOwn = group;
    // For the key "Cfg_1" the prefix is "Cfg_1_", which matches "Cfg_1_Linux64" but not "Cfg_10".
    if (!firstVariant && System::StartsText(own + "_", *groupKey))
      firstVariant = group;
  }
  TNewElement element{std::string(key), {}, std::string(value), {}};
  if (firstOwn) {
    FXml.AppendChild(firstOwn, element);
    return;
  }
  // The condition has the form that OwnGroupKey recognizes, so later calls find this group.
  const TNewElement group{"PropertyGroup", {{"Condition", "'$(" + own + ")'!=''"}}, {}, {std::move(element)}};
  // Before the platform groups: Evaluate lets later values win, so a platform's value still
  // overrides the new one.
  if (firstVariant)
    FXml.InsertBefore(firstVariant, group);
  else if (lastGroup)
    FXml.InsertAfter(lastGroup, group);
  else
    FXml.AppendChild(root, group);
}

TDprojFile::TProperties TDprojFile::Evaluate(int configuration, const std::string &platform) const {
  // For Cfg_1 derived from Base on Linux64 the set holds Cfg_1, Cfg_1_Linux64, Base and
  // Base_Linux64. It only selects groups; which value wins is left to their order in the document.
  std::set<std::string, System::TextLess> keys;
  for (int at = configuration; at >= 0; at = FConfigurations[static_cast<std::size_t>(at)].Parent) {
    const std::string &key = FConfigurations.at(static_cast<std::size_t>(at)).Key;
    keys.insert(key);
    keys.insert(key + "_" + platform);
  }
  TProperties properties;
  properties["Config"] = FConfigurations.at(static_cast<std::size_t>(configuration)).Name;
  properties["Platform"] = platform;
  properties["MSBuildProjectName"] = fs::path(FileName()).stem().string();
  properties["MSBuildProjectDirectory"] = ProjectDirectory();

  std::size_t total = 0;
  for (const pugi::xml_node group : FXml.Root().children("PropertyGroup")) {
    const pugi::xml_attribute condition = group.attribute("Condition");
    // A blank condition counts as none. A group with a condition of another form than OwnGroupKey
    // knows is left out.
    if (!Trim(condition.value()).empty()) {
      const auto key = OwnGroupKey(condition.value());
      if (!key || !keys.contains(*key))
        continue;
    }
    for (const pugi::xml_node element : group.children()) {
      const std::string_view name = element.name();
      // Config and Platform were set above from the arguments; the defaults written in the file
      // must not replace them.
      if (element.type() != pugi::node_element || element.attribute("Condition") || SameText(name, "Config") ||
          SameText(name, "Platform"))
        continue;
      // Sees only what was assigned earlier in the document. A property that refers to itself
      // before it has a value gets an empty string: "A;$(DCC_Define)" in the base gives "A;", and
      // "DEBUG;$(DCC_Define)" in a later group then gives "DEBUG;A;".
      const auto lookup = [&](std::string_view reference) -> std::optional<std::string> {
        if (const auto it = properties.find(reference); it != properties.end())
          return it->second;
        if (SameText(reference, name))
          return std::string();
        return std::nullopt;
      };
      std::string value;
      try {
        value = ExpandReferences(element.text().get(), lookup, MaxValueSize);
      } catch (const std::length_error &) {
        FXml.Fail(element,
                  "the value of " + std::string(name) + " grows beyond " + std::to_string(MaxValueSize >> 20) + " MiB");
      }
      // Counts each assigned value, including those replaced later, so the limit also bounds the
      // work done. The shift by 20 in the message turns bytes into MiB.
      total += value.size();
      if (total > MaxEvaluatedSize)
        FXml.Fail(element, "the project's values grow beyond " + std::to_string(MaxEvaluatedSize >> 20) + " MiB");
      properties.insert_or_assign(std::string(name), std::move(value));
    }
  }
  return properties;
}

ToolsAPI::TVariant TDprojFile::OptionValue(int configuration, const std::string &platform,
                                           std::string_view name) const {
  const TProperties properties = Evaluate(configuration, platform);
  // The pointer leads into the local properties map, so results are copied out before returning.
  const auto value = [&](std::string_view key) -> const std::string * {
    const auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
  };
  // "Defines" stands for DCC_Define and is an empty string when that is not set, while other
  // missing options give an empty variant.
  if (SameText(name, "Defines")) {
    const std::string *defines = value("DCC_Define");
    return defines ? *defines : std::string();
  }
  if (SameText(name, "GenPackage")) {
    const std::string *package = value("GenPackage");
    // A bool here, where the other options found come back as text.
    return package && IsTrue(*package);
  }
  if (const std::string *found = value(name))
    return *found;
  return {};
}

std::string TDprojFile::TargetName(int configuration, const std::string &platform) const {
  const TProperties properties = Evaluate(configuration, platform);
  const auto value = [&](std::string_view key) {
    const auto it = properties.find(key);
    return it == properties.end() ? std::string() : std::string(Trim(it->second));
  };
  const std::string mainSource = MainSource();
  const std::string name = fs::path(mainSource.empty() ? FileName() : mainSource).stem().string();
  const bool package = IsTrue(value("GenPackage"));
  const bool library = package || IsTrue(value("GenDll"));
  // A package without DCC_BplOutput falls back to DCC_ExeOutput, as other targets use.
  std::string directory = package ? value("DCC_BplOutput") : std::string();
  if (directory.empty())
    directory = value("DCC_ExeOutput");
  // From a main source Calc.dpr this makes "bplCalc.so" for a package, "libCalc.so" for a library
  // and "Calc" for a program. A package counts as a library too, so it has to be tested first.
  const std::string file = package ? "bpl" + name + ".so" : library ? "lib" + name + ".so" : name;
  return (fs::path(FullPath(directory.empty() ? std::string_view(".") : directory)) / file).lexically_normal().string();
}

std::string TDprojFile::MainSource() const {
  const pugi::xml_node root = FXml.Root();
  for (const pugi::xml_node group : root.children("PropertyGroup"))
    if (!group.attribute("Condition"))
      if (const std::string main = TrimmedText(group.child("MainSource")); !main.empty())
        return FullPath(main);
  // Older files name it only among the IDE's own project data.
  const pugi::xml_node sources =
      root.child("ProjectExtensions").child("BorlandProject").child("Delphi.Personality").child("Source");
  // If an element on the way here is missing, sources is a null node and the loop has nothing to
  // run over.
  for (const pugi::xml_node source : sources.children("Source"))
    if (std::string_view(source.attribute("Name").value()) == "MainSource")
      if (const std::string main = TrimmedText(source); !main.empty())
        return FullPath(main);
  // Empty when no place names a main source; TargetName then uses the project file's name.
  return {};
}

std::vector<std::string> TDprojFile::SourceFiles() const {
  std::vector<std::string> files;
  // The main source comes first; the items follow in document order.
  if (std::string main = MainSource(); !main.empty())
    files.push_back(std::move(main));
  for (const pugi::xml_node group : FXml.Root().children("ItemGroup"))
    for (const pugi::xml_node item : group.children()) {
      const std::string_view kind = item.name();
      const std::string_view include = Trim(item.attribute("Include").value());
      if (include.empty() || (kind != "DCCReference" && kind != "RcCompile"))
        continue;
      // A package's requires clause is listed as references to compiled packages, which are no files of it.
      if (System::EndsText(".dcp", include))
        continue;
      files.push_back(FullPath(include));
      if (kind == "DCCReference" && item.child("Form")) {
        const std::string type = System::LowerCase(TrimmedText(item.child("FormType")));
        // The form file lies beside the unit just added: Main.pas with the form type "fmx" adds
        // Main.fmx, and without a type Main.dfm. replace_extension supplies the dot.
        files.push_back(fs::path(files.back()).replace_extension(type.empty() ? "dfm" : type).string());
      }
    }
  return files;
}

} // namespace Hosts

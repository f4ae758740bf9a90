#include "Quorvex.UsesGraph.h"

#include "Quorvex.UsesGraph.Files.h"
#include "Quorvex.Utils.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <tuple>

namespace Quorvex::UsesGraph {

namespace fs = std::filesystem;
using namespace ToolsAPI;

namespace {

using TNodeId = std::uint32_t;

// Ancestors followed from a registered class; a chain longer than this is no test class of a real project.
constexpr int MaxAncestors = 64;

enum class TNodeKind : std::uint8_t { Source, Include, Missing };

struct TNode {
  TNodeKind Kind = TNodeKind::Missing;
  std::string Name;          // Source: as its heading declares it (the file's base name before); Missing: as first used
  std::string FileName;      // normal path; empty for Missing
  std::vector<TNodeId> Uses; // units, in the order of the clauses (interface before implementation), each once
  std::vector<TNodeId> Includes; // include files, each once
  std::vector<TNodeId> UsedBy;   // every node with this one among its Uses or Includes
  std::vector<std::string> Registered;
  bool DeclaresRegistration = false;

  bool IsTestUnit() const noexcept { return Kind == TNodeKind::Source && !Registered.empty() && !DeclaresRegistration; }
};

struct TTestInfo {
  bool Listed = false;
  std::vector<TFixture> Fixtures;
  std::vector<TNodeId> Sources; // the units whose classes were looked at
  std::optional<TDiagnostic> Error;
};

bool SameFixtures(const std::vector<TFixture> &a, const std::vector<TFixture> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TFixture &x, const TFixture &y) { return x.Name == y.Name && x.Tests == y.Tests; });
}

bool HasExtension(std::string_view path, std::initializer_list<std::string_view> extensions) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return false;
  const std::string_view extension = path.substr(dot);
  return std::any_of(extensions.begin(), extensions.end(),
                     [extension](std::string_view e) { return System::SameText(extension, e); });
}

bool IsUnitFile(std::string_view path) { return HasExtension(path, {".pas", ".pp", ".p"}); }
bool IsSourceFile(std::string_view path) { return IsUnitFile(path) || HasExtension(path, {".dpr", ".lpr", ".dpk"}); }

// A normal absolute path (relative ones are taken from the current directory).
std::string AbsolutePath(std::string_view path) {
  std::string normal = NormalPath(path);
  if (!normal.empty() && normal.front() != '/') {
    std::error_code ec;
    const fs::path absolute = fs::absolute(normal, ec);
    if (!ec)
      normal = NormalPath(absolute.string());
  }
  return normal;
}

void PushOnce(std::vector<TNodeId> &ids, TNodeId id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end())
    ids.push_back(id);
}

void EraseOne(std::vector<TNodeId> &ids, TNodeId id) {
  if (const auto it = std::find(ids.begin(), ids.end(), id); it != ids.end())
    ids.erase(it);
}

using TOverlay = boost::unordered_flat_map<std::string, std::string>;

// Include files for the lexer and the parser: found by the finder, read with the size bound (an editor's text from
// the overlay first); the files handed out are noted in Found.
class TIncludes : public DelphiAST::IIncludeHandler {
public:
  TIncludes(TSourceFinder &finder, const TOverlay &overlay, bool record)
      : FFinder(finder), FOverlay(overlay), FRecord(record) {}

  bool GetIncludeFileContent(const std::string &parentFileName, const std::string &includeName, std::string &content,
                             std::string &fileName) override {
    const auto found = FFinder.FindInclude(parentFileName, includeName);
    if (!found)
      return false;
    if (const auto it = FOverlay.find(*found); it != FOverlay.end()) {
      content = it->second;
    } else {
      std::string error;
      auto text = ReadSourceFile(*found, error);
      if (!text)
        throw std::runtime_error("include file " + *found + ": " + error);
      content = std::move(*text);
    }
    fileName = *found;
    if (FRecord && std::find(Found.begin(), Found.end(), *found) == Found.end())
      Found.push_back(*found);
    return true;
  }

  std::vector<std::string> Found;

private:
  TSourceFinder &FFinder;   // not owned; the graph's
  const TOverlay &FOverlay; // not owned; the graph's
  const bool FRecord;
};

struct TParsed {
  std::shared_ptr<const TClassTable> Table; // of the last text that parsed; null when none did
  std::optional<TDiagnostic> Error;         // of the last parse, when it failed
  bool Stale = false;                       // the source was read again since
};

struct TReadOutcome {
  bool Read = true;
  bool Changed = false;
  std::optional<TDiagnostic> Problem;
};

} // namespace

struct TUsesGraph::TImpl {
  TUsesGraphSources Sources;
  TSourceFinder Finder;
  DelphiAST::TPasSyntaxTreeBuilder Builder; // the symbols for the lexer, and the parser of test units
  std::vector<TNode> Nodes;
  boost::unordered_flat_map<std::string, TNodeId> ByFile; // normal path
  boost::unordered_flat_map<std::string, TNodeId> ByUnit; // lower-case unit name
  boost::unordered_flat_map<TNodeId, TTestInfo> Tests;
  boost::unordered_flat_map<TNodeId, TParsed> Parsed;
  boost::unordered_flat_map<TNodeId, TDiagnostic> Problems; // the last read of each source, when it went wrong
  std::deque<TNodeId> Pending;                              // sources found but not read yet
  TOverlay Overlay;                                         // texts that stand for files during an update

  explicit TImpl(TUsesGraphSources sources) : Sources(std::move(sources)), Finder(Sources.SearchPath) {
    if (Sources.FreePascal)
      Builder.InitDefinesDefinedByFreePascal();
    else
      Builder.InitDefinesDefinedByCompiler();
    for (const std::string &define : Sources.Defines)
      if (!define.empty())
        Builder.AddDefine(define);
    Builder.SetIncludeHandler(std::make_shared<TIncludes>(Finder, Overlay, false));
  }

  TNodeId AddNode(TNodeKind kind, std::string name, std::string fileName) {
    const auto id = static_cast<TNodeId>(Nodes.size());
    TNode node;
    node.Kind = kind;
    node.Name = std::move(name);
    node.FileName = std::move(fileName);
    if (!node.FileName.empty())
      ByFile.emplace(node.FileName, id);
    Nodes.push_back(std::move(node));
    return id;
  }

  // The node of a source file, added (and queued for reading) when new.
  TNodeId SourceNode(const std::string &path) {
    if (const auto it = ByFile.find(path); it != ByFile.end())
      return it->second;
    const TNodeId id = AddNode(TNodeKind::Source, BaseNameOf(path), path);
    Pending.push_back(id);
    return id;
  }

  TNodeId IncludeNode(const std::string &path) {
    if (const auto it = ByFile.find(path); it != ByFile.end())
      return it->second;
    return AddNode(TNodeKind::Include, path, path);
  }

  // A unit that was found nowhere now has a file: the node becomes that source (its users keep their edges), or,
  // when the file is a node already, its users are turned to that node.
  TNodeId AttachFile(TNodeId missing, const std::string &path) {
    const auto known = ByFile.find(path);
    if (known == ByFile.end()) {
      Nodes[missing].Kind = TNodeKind::Source;
      Nodes[missing].FileName = path;
      ByFile.emplace(path, missing);
      return missing;
    }
    const TNodeId target = known->second;
    for (const TNodeId user : Nodes[missing].UsedBy) {
      std::vector<TNodeId> &uses = Nodes[user].Uses;
      const bool usedAlready = std::find(uses.begin(), uses.end(), target) != uses.end();
      if (usedAlready)
        EraseOne(uses, missing);
      else
        std::replace(uses.begin(), uses.end(), missing, target);
      PushOnce(Nodes[target].UsedBy, user);
    }
    Nodes[missing].UsedBy.clear();
    return target;
  }

  TNodeId ResolveUnit(const TUsesEntry &entry, const std::string &usingFile) {
    const std::string key = System::LowerCase(entry.Name);
    const auto it = ByUnit.find(key);
    const bool missing = it != ByUnit.end() && Nodes[it->second].Kind == TNodeKind::Missing;
    if (it != ByUnit.end() && !(missing && !entry.InPath.empty()))
      return it->second;
    std::optional<std::string> path;
    if (!entry.InPath.empty())
      path = Finder.FindRelative(DirectoryOf(usingFile), entry.InPath);
    if (!path && it == ByUnit.end())
      path = Finder.FindUnit(entry.Name);
    if (!path) {
      if (it != ByUnit.end())
        return it->second;
      const TNodeId id = AddNode(TNodeKind::Missing, entry.Name, {});
      ByUnit.emplace(key, id);
      return id;
    }
    TNodeId id;
    if (missing) {
      const bool isNew = !ByFile.contains(*path);
      id = AttachFile(it->second, *path);
      if (isNew)
        Pending.push_back(id);
    } else {
      id = SourceNode(*path);
    }
    ByUnit.insert_or_assign(key, id);
    return id;
  }

  // Replaces the edges of Id; whether they changed.
  bool SetEdges(TNodeId id, std::vector<TNodeId> uses, std::vector<TNodeId> includes) {
    TNode &node = Nodes[id];
    if (node.Uses == uses && node.Includes == includes)
      return false;
    auto targets = [](const TNode &n) {
      std::vector<TNodeId> all(n.Uses);
      all.insert(all.end(), n.Includes.begin(), n.Includes.end());
      std::sort(all.begin(), all.end());
      return all;
    };
    const std::vector<TNodeId> before = targets(node);
    node.Uses = std::move(uses);
    node.Includes = std::move(includes);
    const std::vector<TNodeId> after = targets(node);
    std::vector<TNodeId> gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const TNodeId target : gone)
      EraseOne(Nodes[target].UsedBy, id);
    for (const TNodeId target : added)
      Nodes[target].UsedBy.push_back(id);
    return true;
  }

  std::optional<std::string> SourceText(TNodeId id, std::string &error) {
    const std::string &file = Nodes[id].FileName;
    if (const auto it = Overlay.find(file); it != Overlay.end())
      return it->second;
    return ReadSourceFile(file, error);
  }

  // Reads a source and sets its edges. Keep: on any error the source keeps what it had (an update); otherwise it
  // takes what was read before the error (the first build).
  TReadOutcome Read(TNodeId id, bool keep) {
    TReadOutcome outcome;
    const std::string file = Nodes[id].FileName;
    Problems.erase(id);
    std::string error;
    const auto text = SourceText(id, error);
    if (!text) {
      outcome.Problem = TDiagnostic{file, 0, 0, error};
      Problems.insert_or_assign(id, *outcome.Problem);
      outcome.Read = false;
      return outcome;
    }
    TIncludes includes(Finder, Overlay, true);
    TSourceScan scan = ScanSource(*text, file, Builder.Defines(), includes);
    if (scan.Error) {
      outcome.Problem = scan.Error;
      Problems.insert_or_assign(id, *scan.Error);
      if (keep) {
        outcome.Read = false;
        return outcome;
      }
    }
    if (const auto parsed = Parsed.find(id); parsed != Parsed.end())
      parsed->second.Stale = true;
    std::vector<TNodeId> uses, included;
    for (const TUsesEntry &entry : scan.Uses)
      if (const TNodeId target = ResolveUnit(entry, file); target != id)
        PushOnce(uses, target);
    for (const std::string &path : includes.Found)
      if (const TNodeId target = IncludeNode(path); target != id)
        PushOnce(included, target);
    outcome.Changed = SetEdges(id, std::move(uses), std::move(included));
    TNode &node = Nodes[id];
    if (!scan.Name.empty())
      node.Name = std::move(scan.Name);
    std::vector<std::string> registered;
    for (std::string &name : scan.Registered)
      if (std::none_of(registered.begin(), registered.end(),
                       [&name](const std::string &r) { return System::SameText(r, name); }))
        registered.push_back(std::move(name));
    if (registered != node.Registered || scan.DeclaresRegistration != node.DeclaresRegistration)
      outcome.Changed = true;
    node.Registered = std::move(registered);
    node.DeclaresRegistration = scan.DeclaresRegistration;
    return outcome;
  }

  // Reads every queued source (and what they bring in); their problems go to Diagnostics, their ids to Read.
  void ReadPending(std::vector<TDiagnostic> *diagnostics, std::vector<TNodeId> *read) {
    while (!Pending.empty()) {
      const TNodeId id = Pending.front();
      Pending.pop_front();
      TReadOutcome outcome = Read(id, false);
      if (outcome.Problem && diagnostics)
        diagnostics->push_back(std::move(*outcome.Problem));
      if (read)
        read->push_back(id);
    }
  }

  // The classes of a source, parsed once for each text it was read with. A text that does not parse keeps the
  // classes of the last one that did, so that a broken base unit does not take the tests of the units using it.
  const TParsed &Parse(TNodeId id) {
    const auto known = Parsed.find(id);
    if (known != Parsed.end() && !known->second.Stale)
      return known->second;
    TParsed parsed;
    const std::string file = Nodes[id].FileName;
    std::string error;
    if (Nodes[id].Kind != TNodeKind::Source) {
      parsed.Error = TDiagnostic{file, 0, 0, "not a unit"};
    } else if (const auto text = SourceText(id, error); !text) {
      parsed.Error = TDiagnostic{file, 0, 0, error};
    } else {
      try {
        const auto root = Builder.Run(*text, file);
        auto table = std::make_shared<TClassTable>(ReadClassTable(*root));
        if (table->UnitName.empty())
          table->UnitName = BaseNameOf(file);
        parsed.Table = std::move(table);
      } catch (const DelphiAST::ESyntaxTreeException &e) {
        parsed.Error = TDiagnostic{e.FileName().empty() ? file : e.FileName(), e.Line(), e.Col(), e.Description()};
      } catch (const std::exception &e) {
        parsed.Error = TDiagnostic{file, 0, 0, e.what()};
      }
    }
    if (!parsed.Table && known != Parsed.end())
      parsed.Table = known->second.Table;
    return Parsed.insert_or_assign(id, std::move(parsed)).first->second;
  }

  struct TFound {
    TNodeId Unit = 0;
    std::shared_ptr<const TClassTable> Table;
    const TClassInfo *Class = nullptr;
  };

  // The class Name as the source Id sees it: its own classes, then those of the units it uses, the last used first.
  std::optional<TFound> FindClass(TNodeId id, std::string_view name, std::vector<TNodeId> &consulted) {
    PushOnce(consulted, id);
    if (auto table = Parse(id).Table)
      if (const TClassInfo *info = table->Find(name, false))
        return TFound{id, table, info};
    const std::vector<TNodeId> uses = Nodes[id].Uses;
    for (auto it = uses.rbegin(); it != uses.rend(); ++it) {
      if (Nodes[*it].Kind != TNodeKind::Source)
        continue;
      PushOnce(consulted, *it);
      if (auto table = Parse(*it).Table)
        if (const TClassInfo *info = table->Find(name, true))
          return TFound{*it, table, info};
    }
    return std::nullopt;
  }

  TTestInfo ListTests(TNodeId id) {
    TTestInfo info;
    info.Sources.push_back(id);
    info.Error = Parse(id).Error;
    if (info.Error)
      return info;
    const std::vector<std::string> registered = Nodes[id].Registered;
    for (const std::string &name : registered) {
      const auto found = FindClass(id, name, info.Sources);
      if (!found)
        continue;
      TFixture fixture;
      fixture.Name = found->Table->UnitName + "." + found->Class->Name;
      if (std::any_of(info.Fixtures.begin(), info.Fixtures.end(),
                      [&fixture](const TFixture &f) { return System::SameText(f.Name, fixture.Name); }))
        continue;
      std::vector<std::string> methods;
      TFound current = *found;
      std::vector<const TClassInfo *> seen;
      for (int depth = 0; depth < MaxAncestors; ++depth) {
        if (std::find(seen.begin(), seen.end(), current.Class) != seen.end())
          break; // ancestors that name each other in a circle
        seen.push_back(current.Class);
        for (const std::string &test : current.Class->Tests)
          if (std::none_of(methods.begin(), methods.end(),
                           [&test](const std::string &m) { return System::SameText(m, test); }))
            methods.push_back(test);
        const std::string &ancestor = current.Class->Ancestor;
        if (ancestor.empty() || System::SameText(ancestor, "TTestCase") || System::SameText(ancestor, "TObject"))
          break;
        auto next = FindClass(current.Unit, ancestor, info.Sources);
        if (!next)
          break;
        current = std::move(*next);
      }
      for (const std::string &method : methods)
        fixture.Tests.push_back(fixture.Name + "." + method);
      info.Fixtures.push_back(std::move(fixture));
    }
    info.Listed = !info.Fixtures.empty();
    return info;
  }

  struct TDiscovered {
    bool Changed = false;
    bool Kept = false; // the unit no longer parses and kept its previous list
  };

  // Lists the tests of a test unit again; Keep: a unit that no longer parses keeps its previous list. A parse error
  // goes to Diagnostics.
  TDiscovered Discover(TNodeId id, bool keep, std::vector<TDiagnostic> *diagnostics) {
    const auto old = Tests.find(id);
    if (!Nodes[id].IsTestUnit()) {
      if (old == Tests.end())
        return {};
      Tests.erase(old);
      return {true, false};
    }
    TTestInfo info = ListTests(id);
    if (info.Error && diagnostics)
      diagnostics->push_back(*info.Error);
    if (old == Tests.end()) {
      Tests.emplace(id, std::move(info));
      return {true, false};
    }
    if (info.Error && keep) {
      old->second.Error = info.Error;
      return {false, true};
    }
    const bool changed = old->second.Listed != info.Listed || !SameFixtures(old->second.Fixtures, info.Fixtures);
    old->second = std::move(info);
    return {changed, false};
  }

  std::optional<TNodeId> Find(std::string_view fileOrUnit) const {
    if (fileOrUnit.empty())
      return std::nullopt;
    if (const auto it = ByFile.find(AbsolutePath(fileOrUnit)); it != ByFile.end())
      return it->second;
    if (fileOrUnit.find_first_of("/\\") != std::string_view::npos)
      return std::nullopt;
    if (const auto it = ByUnit.find(System::LowerCase(fileOrUnit)); it != ByUnit.end())
      return it->second;
    if (IsSourceFile(fileOrUnit))
      if (const auto it = ByUnit.find(System::LowerCase(BaseNameOf(fileOrUnit))); it != ByUnit.end())
        return it->second;
    return std::nullopt;
  }

  TUpdateResult Update(const std::string &fileName, std::optional<std::string_view> text) {
    TUpdateResult result;
    const std::string path = AbsolutePath(fileName);
    if (path.empty())
      return result;
    if (text && text->size() > MaxSourceBytes) {
      const TDiagnostic problem{path, 0, 0,
                                "the text has " + std::to_string(text->size()) + " bytes, more than the " +
                                    std::to_string(MaxSourceBytes) + " a source may have"};
      if (const auto it = ByFile.find(path); it != ByFile.end())
        Problems.insert_or_assign(it->second, problem);
      result.Accepted = false;
      result.Diagnostics.push_back(problem);
      return result;
    }
    if (text)
      Overlay.insert_or_assign(path, std::string(*text));
    const System::TScopeGuard dropOverlay([this] { Overlay.clear(); });

    std::vector<TNodeId> targets;
    if (const auto it = ByFile.find(path); it != ByFile.end()) {
      const TNode &node = Nodes[it->second];
      if (node.Kind == TNodeKind::Include) {
        for (const TNodeId user : node.UsedBy)
          if (Nodes[user].Kind == TNodeKind::Source)
            targets.push_back(user);
      } else {
        targets.push_back(it->second);
      }
    } else {
      // A new file: its directory is listed afresh, so that units and include files written there are found.
      Finder.Forget(DirectoryOf(path));
      if (!IsSourceFile(path))
        return result;
      TNodeId id;
      const std::string key = System::LowerCase(BaseNameOf(path));
      const auto named = IsUnitFile(path) ? ByUnit.find(key) : ByUnit.end();
      if (named != ByUnit.end() && Nodes[named->second].Kind == TNodeKind::Missing) {
        id = AttachFile(named->second, path);
      } else {
        id = AddNode(TNodeKind::Source, BaseNameOf(path), path);
        if (IsUnitFile(path) && named == ByUnit.end())
          ByUnit.emplace(key, id);
      }
      targets.push_back(id);
      result.Changed = true;
    }

    // Sources that could not be read keep everything; their test lists and those of the units they serve stay.
    std::vector<TNodeId> read, rediscover;
    for (const TNodeId id : targets) {
      TReadOutcome outcome = Read(id, true);
      if (outcome.Read)
        read.push_back(id);
      else
        result.Accepted = false;
      if (outcome.Problem)
        result.Diagnostics.push_back(std::move(*outcome.Problem));
      result.Changed = result.Changed || outcome.Changed;
    }
    rediscover = read;
    // A unit whose classes test units draw on is parsed again now: one that no longer parses keeps its classes, and
    // the update says so.
    for (const TNodeId id : read) {
      if (!Parsed.contains(id) || Nodes[id].IsTestUnit())
        continue;
      if (const TParsed &parsed = Parse(id); parsed.Error) {
        result.Diagnostics.push_back(*parsed.Error);
        result.Accepted = false;
      }
    }
    ReadPending(&result.Diagnostics, &rediscover);
    // Test units that looked at a changed source for their classes list their tests again.
    for (const auto &[id, info] : Tests)
      for (const TNodeId target : read)
        if (std::find(info.Sources.begin(), info.Sources.end(), target) != info.Sources.end())
          PushOnce(rediscover, id);
    for (const TNodeId id : rediscover) {
      if (Nodes[id].Kind != TNodeKind::Source)
        continue;
      const TDiscovered discovered = Discover(id, true, &result.Diagnostics);
      result.Changed = result.Changed || discovered.Changed;
      result.Accepted = result.Accepted && !discovered.Kept;
    }
    return result;
  }
};

TUsesGraphSources GetUsesGraphSources(const std::shared_ptr<IOTAProject> &project) {
  TUsesGraphSources sources;
  if (!project)
    return sources;
  sources.Files = project->GetCompleteFileList();
  const std::string projectFile = NormalPath(project->GetFileName());
  if (const std::string dir = DirectoryOf(projectFile); !dir.empty())
    sources.SearchPath.push_back(dir);
  for (std::string &entry : GetProjectUnitSearchPath(project))
    sources.SearchPath.push_back(std::move(entry));
  for (std::string &define : GetProjectDefines(project))
    if (!define.empty())
      sources.Defines.push_back(std::move(define));
  sources.FreePascal = System::EndsText(".lpi", projectFile);
  return sources;
}

TUsesGraph::TUsesGraph(TUsesGraphSources sources) : FImpl(std::make_unique<TImpl>(std::move(sources))) {
  TImpl &g = *FImpl;
  for (const std::string &file : g.Sources.Files) {
    if (!IsSourceFile(file))
      continue;
    const std::string path = AbsolutePath(file);
    const TNodeId id = g.SourceNode(path);
    if (IsUnitFile(path))
      g.ByUnit.emplace(System::LowerCase(BaseNameOf(path)), id); // the first file of a name wins
  }
  g.ReadPending(nullptr, nullptr);
  for (TNodeId id = 0; id < g.Nodes.size(); ++id)
    if (g.Nodes[id].IsTestUnit())
      g.Discover(id, false, nullptr);
}

TUsesGraph::~TUsesGraph() = default;
TUsesGraph::TUsesGraph(TUsesGraph &&) noexcept = default;
TUsesGraph &TUsesGraph::operator=(TUsesGraph &&) noexcept = default;

TUpdateResult TUsesGraph::Update(const std::string &fileName) { return FImpl->Update(fileName, std::nullopt); }

TUpdateResult TUsesGraph::Update(const std::string &fileName, std::string_view text) {
  return FImpl->Update(fileName, text);
}

TAffectedTests TUsesGraph::AffectedTests(const std::vector<std::string> &changed) const {
  const TImpl &g = *FImpl;
  TAffectedTests affected;
  std::vector<bool> seen(g.Nodes.size());
  std::vector<TNodeId> stack;
  for (const std::string &name : changed) {
    const auto id = g.Find(name);
    if (!id) {
      affected.Unknown.push_back(name);
      continue;
    }
    if (!seen[*id]) {
      seen[*id] = true;
      stack.push_back(*id);
    }
  }
  // Reverse reachability over UsedBy, with a stack of its own: a chain of units as long as the project is fine.
  while (!stack.empty()) {
    const TNodeId id = stack.back();
    stack.pop_back();
    if (const auto it = g.Tests.find(id); it != g.Tests.end()) {
      const TTestInfo &info = it->second;
      affected.TestUnits.push_back(g.Nodes[id].FileName);
      if (!info.Listed)
        affected.Unlisted.push_back(g.Nodes[id].FileName);
      for (const TFixture &fixture : info.Fixtures) {
        affected.Fixtures.push_back(fixture.Name);
        affected.Tests.insert(affected.Tests.end(), fixture.Tests.begin(), fixture.Tests.end());
      }
    }
    for (const TNodeId user : g.Nodes[id].UsedBy)
      if (!seen[user]) {
        seen[user] = true;
        stack.push_back(user);
      }
  }
  for (auto *list : {&affected.TestUnits, &affected.Fixtures, &affected.Tests, &affected.Unlisted}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return affected;
}

std::vector<std::string> TUsesGraph::ReachableFiles(std::string_view fileOrUnit) const {
  const TImpl &g = *FImpl;
  std::vector<std::string> files;
  const auto start = g.Find(fileOrUnit);
  if (!start)
    return files;
  std::vector<bool> seen(g.Nodes.size());
  std::vector<TNodeId> stack{*start};
  seen[*start] = true;
  while (!stack.empty()) {
    const TNode &node = g.Nodes[stack.back()];
    stack.pop_back();
    if (!node.FileName.empty())
      files.push_back(node.FileName);
    for (const auto *targets : {&node.Uses, &node.Includes})
      for (const TNodeId target : *targets)
        if (!seen[target]) {
          seen[target] = true;
          stack.push_back(target);
        }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<TTestUnit> TUsesGraph::TestUnits() const {
  const TImpl &g = *FImpl;
  std::vector<TTestUnit> units;
  for (const auto &[id, info] : g.Tests)
    units.push_back({g.Nodes[id].FileName, g.Nodes[id].Name, info.Listed, info.Fixtures});
  std::sort(units.begin(), units.end(), [](const TTestUnit &a, const TTestUnit &b) { return a.FileName < b.FileName; });
  return units;
}

std::vector<TDiagnostic> TUsesGraph::Diagnostics() const {
  const TImpl &g = *FImpl;
  std::vector<TDiagnostic> diagnostics;
  for (const auto &[id, problem] : g.Problems)
    diagnostics.push_back(problem);
  for (const auto &[id, info] : g.Tests)
    if (info.Error)
      diagnostics.push_back(*info.Error);
  std::sort(diagnostics.begin(), diagnostics.end(), [](const TDiagnostic &a, const TDiagnostic &b) {
    return std::tie(a.FileName, a.Line, a.Col, a.Message) < std::tie(b.FileName, b.Line, b.Col, b.Message);
  });
  return diagnostics;
}

TUsesGraph::TStats TUsesGraph::Stats() const {
  const TImpl &g = *FImpl;
  TStats stats;
  for (const TNode &node : g.Nodes) {
    switch (node.Kind) {
    case TNodeKind::Source:
      ++stats.Sources;
      break;
    case TNodeKind::Include:
      ++stats.Includes;
      break;
    case TNodeKind::Missing:
      ++stats.Missing;
      break;
    }
    stats.Edges += node.Uses.size() + node.Includes.size();
  }
  stats.TestUnits = g.Tests.size();
  return stats;
}

} // namespace Quorvex::UsesGraph

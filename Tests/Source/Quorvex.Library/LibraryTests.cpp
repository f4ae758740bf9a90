// The two plug-in libraries as a host sees them: loaded with dlopen into a process that offers the in-memory IDE,
// started through the wizard entry point, ended through the terminate procedure, unloaded, and loaded again.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Census.h"
#include "FakeIde.h"
#include "PluginSandbox.h"
#include "ToolsAPI/ToolsAPI.h"

namespace {

using FakeIde::TFakeIde;

struct TLibrary {
  const char *Name;
  const char *Path;
  bool Theming;
};
const TLibrary Libraries[] = {{"Quorvex290", QUORVEX290_PATH, true}, {"Quorvex250", QUORVEX250_PATH, false}};

// The names of the symbols a shared object defines and exports, from its dynamic symbol table. Only the parts of
// the file that are needed are read; every read is checked against the file's size.
std::set<std::string> ExportedSymbols(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  auto read = [&](std::uint64_t offset, std::uint64_t size) {
    if (!in || offset > fileSize || size > fileSize - offset)
      throw std::runtime_error(path + ": truncated ELF file at offset " + std::to_string(offset));
    std::string bytes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
  };
  Elf64_Ehdr header;
  std::memcpy(&header, read(0, sizeof header).data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + ": not a 64-bit ELF file");
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  const std::string table = read(header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  std::memcpy(sections.data(), table.data(), table.size());
  std::set<std::string> names;
  for (const Elf64_Shdr &section : sections) {
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
      continue;
    const std::string symbols = read(section.sh_offset, section.sh_size);
    const std::string strings = read(sections[section.sh_link].sh_offset, sections[section.sh_link].sh_size);
    for (std::size_t i = 1; i < symbols.size() / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, symbols.data() + i * sizeof(Elf64_Sym), sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          symbol.st_name >= strings.size())
        continue;
      names.emplace(strings.c_str() + symbol.st_name);
    }
  }
  return names;
}

class Library : public ::testing::TestWithParam<TLibrary> {
protected:
  // One start of the plug-in: the IDE before, while it runs, and after it is unloaded.
  void LoadRunUnload() {
    const FakeIde::TCensus before = FakeIde::TakeCensus(FIde);
    void *handle = dlopen(GetParam().Path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto init = reinterpret_cast<ToolsAPI::TWizardInitProc>(dlsym(handle, ToolsAPI::WizardEntryPoint));
    ASSERT_NE(init, nullptr) << dlerror();
    ToolsAPI::TWizardTerminateProc terminate = nullptr;
    ASSERT_TRUE(init(nullptr, nullptr, &terminate));
    ASSERT_NE(terminate, nullptr);

    const FakeIde::TCensus running = FakeIde::TakeCensus(FIde);
    EXPECT_EQ(running.ViewItems, before.ViewItems + 1);
    EXPECT_EQ(running.Bindings, before.Bindings + 2);
    EXPECT_EQ(running.Keys, before.Keys + 2);
    EXPECT_EQ(running.IdeNotifiers, before.IdeNotifiers + 1);
    EXPECT_EQ(running.DebuggerNotifiers, before.DebuggerNotifiers + 1);
    EXPECT_EQ(running.AboutEntries, before.AboutEntries + 1);
    EXPECT_EQ(running.SplashBitmaps, before.SplashBitmaps + 1);
    EXPECT_EQ(running.Pages, before.Pages + 1);
    EXPECT_EQ(running.Creators, before.Creators + 1);
    EXPECT_EQ(running.ThemingNotifiers, before.ThemingNotifiers + (GetParam().Theming ? 1 : 0));
    EXPECT_EQ(running.FileSystems, before.FileSystems + 1);
    EXPECT_EQ(running.DesktopFields, before.DesktopFields + 1);
    const auto &about = **std::prev(FIde.AboutBox->Entries.Items().end());
    EXPECT_TRUE(about.Title.starts_with("Quorvex ")) << about.Title;

    // The plug-in at work: a test project becomes active, a file opens, the options dialog shows its page, time
    // passes on the host's loop.
    FIde.ActivateProject(FProject);
    FIde.OpenFile((FSandbox.Dir / "src" / "Unit1.pas").string(), "unit Unit1;\ninterface\nimplementation\nend.\n");
    EXPECT_TRUE(FIde.OptionsServices->ShowDialog(false) == false);
    FIde.Application->Loop.Advance(1500);

    terminate();
    // Work the plug-in queued before it ended runs now and must find nothing of it.
    FIde.Application->Loop.Advance(1500);
    FIde.Application->Loop.ProcessMessages();
    EXPECT_EQ(dlclose(handle), 0);

    FakeIde::TCensus after = FakeIde::TakeCensus(FIde);
    after.Icons = before.Icons;                 // the IDE keeps the icons of its image list
    after.SplashBitmaps = before.SplashBitmaps; // and the splash screen its bitmaps
    EXPECT_EQ(after, before);
    EXPECT_EQ(FProject->Notifiers.Count(), 0u);
    EXPECT_TRUE(FIde.Desktop->BadRemovals.empty());
    EXPECT_TRUE(FIde.OptionsServices->BadRemovals.empty());
  }

  TFakeIde FIde;
  Sandbox::TPluginSandbox FSandbox;
  std::shared_ptr<FakeIde::TFakeProject> FProject = [this] {
    auto project = FIde.AddProject((FSandbox.Dir / "src" / "Tests.dproj").string());
    project->AddStandardConfigurations("QUORVEX");
    project->SetTargetName((FSandbox.Dir / "out" / "Tests").string());
    return project;
  }();
};

TEST_P(Library, ExportsTheWizardEntryPointAndNothingElse) {
  EXPECT_EQ(ExportedSymbols(GetParam().Path), std::set<std::string>{"INITWIZARD0001"});
}

TEST_P(Library, LoadsRegistersUnloadsAndLoadsAgain) {
  LoadRunUnload();
  LoadRunUnload();
}

INSTANTIATE_TEST_SUITE_P(Builds, Library, ::testing::ValuesIn(Libraries),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace

// The test at the cursor in a large test unit: the whole buffer is read from the editor and parsed on every request
// ("Debug test at cursor"), so the cost is one parse of the unit. The goal is under 10 ms for a unit of 20 000 lines.
#include "Quorvex.Utils.h"

#include "System/ScopeGuard.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace ToolsAPI;

// A unit of about `lines` lines: test classes of ten published methods, each implemented in eight lines. Line is the
// body of the last method, so the search walks the whole tree.
struct TTestUnit {
  std::string Text;
  // Stays equal to the number of lines in Text, because the two grow together in MakeTestUnit, one
  // newline at a time.
  int Lines = 0;
  int CursorLine = 0;
  std::string LastTest; // the test at CursorLine
};

TTestUnit MakeTestUnit(int lines) {
  constexpr int MethodsPerClass = 10;
  // A class takes 94 lines: 14 in the interface (header, `published`, ten declarations, `end;`, a
  // blank) and ten implementations of eight lines. A request for 20 000 gives 20000 / 94 = 212
  // classes and, with the five lines outside them, 19 933 lines. The minimum of one class keeps
  // CursorLine and LastTest on a real method when `lines` is below 94.
  const int classes = std::max(1, lines / (4 + 9 * MethodsPerClass));
  TTestUnit unit;
  std::string &s = unit.Text;
  // The text passed in must hold no newline of its own, or Lines, and with it CursorLine, would
  // fall behind the real line numbers.
  const auto line = [&](const std::string &text) {
    s += text;
    s += '\n';
    ++unit.Lines;
  };
  line("unit BigTests;");
  line("interface");
  line("type");
  for (int k = 0; k < classes; ++k) {
    line("  TTests" + std::to_string(k) + " = class(TBaseTests)");
    line("  published");
    for (int j = 0; j < MethodsPerClass; ++j)
      line("    procedure Test" + std::to_string(j) + ";");
    line("  end;");
    line("");
  }
  line("implementation");
  for (int k = 0; k < classes; ++k)
    for (int j = 0; j < MethodsPerClass; ++j) {
      line("procedure TTests" + std::to_string(k) + ".Test" + std::to_string(j) + ";");
      line("var");
      line("  I: Integer;");
      line("begin");
      line("  I := " + std::to_string(j) + ";");
      unit.CursorLine = unit.Lines + 1;
      line("  if I > 0 then Check(I, 'message (' + IntToStr(I) + ')');");
      line("end;");
      line("");
    }
  line("end.");
  // Classes and methods are numbered from 0, so 212 classes end in BigTests.TTests211.Test9.
  unit.LastTest = "BigTests.TTests" + std::to_string(classes - 1) + ".Test" + std::to_string(MethodsPerClass - 1);
  return unit;
}

// Just enough IDE for GetTestAtCursor: a current module with a source editor, and its view as the top view.
class TBenchEditReader : public IOTAEditReader {
public:
  // Keeps a reference and no copy: the string must outlive the reader and stay unchanged while it
  // is read.
  explicit TBenchEditReader(const std::string &text) : FText(text) {}
  // A position at or past the end gives an empty string, where substr alone would throw for one
  // past the end. A count that runs over the end is cut to what is left, so a caller may read in
  // chunks of a fixed size.
  std::string GetText(std::size_t position, std::size_t count) override {
    return position >= FText.size() ? std::string() : FText.substr(position, count);
  }

private:
  const std::string &FText;
};

class TBenchView : public IOTAEditView {
public:
  TOTAEditPos GetCursorPos() const override { return Cursor; }
  void SetCursorPos(const TOTAEditPos &pos) override { Cursor = pos; }
  void MoveViewToCursor() override {}
  void Center(int, int) override {}
  void Paint() override {}
  std::shared_ptr<INTAEditWindow> GetEditWindow() override { return nullptr; }
  std::shared_ptr<IOTASourceEditor> GetBuffer() override { return nullptr; }
  TOTAEditPos Cursor;
};

class TBenchSourceEditor : public IOTASourceEditor {
public:
  std::string GetFileName() const override { return "/bench/BigTests.pas"; }
  std::shared_ptr<IOTAModule> GetModule() const override { return nullptr; }
  int AddNotifier(const std::shared_ptr<IOTAEditorNotifier> &) override { return 0; }
  void RemoveNotifier(int) override {}
  // The reader refers to this editor's Text, so it must not outlive the editor. The characters are
  // copied in GetText, which makes that copy part of the measured request.
  std::shared_ptr<IOTAEditReader> CreateReader() override { return std::make_shared<TBenchEditReader>(Text); }
  int GetEditViewCount() const override { return 0; }
  std::shared_ptr<IOTAEditView> GetEditView(int) const override { return nullptr; }
  std::string Text;
};

class TBenchModule : public IOTAModule {
public:
  std::string GetFileName() const override { return "/bench/BigTests.pas"; }
  int AddNotifier(const std::shared_ptr<IOTAModuleNotifier> &) override { return 0; }
  void RemoveNotifier(int) override {}
  int GetModuleFileCount() const override { return 1; }
  // Agrees with the file count of 1: index 0 is the source editor, and any other index gives null.
  std::shared_ptr<IOTAEditor> GetModuleFileEditor(int index) const override { return index == 0 ? Editor : nullptr; }
  std::shared_ptr<IOTAEditor> GetCurrentEditor() const override { return Editor; }
  void Show() override {}
  void ShowFilename(const std::string &) override {}
  void MarkModified() override {}
  // Held by its concrete type so that the benchmark can fill Text directly.
  std::shared_ptr<TBenchSourceEditor> Editor = std::make_shared<TBenchSourceEditor>();
};

class TBenchModuleServices : public IOTAModuleServices {
public:
  std::shared_ptr<IOTAProjectGroup> GetMainProjectGroup() const override { return nullptr; }
  std::shared_ptr<IOTAProject> GetActiveProject() const override { return nullptr; }
  std::shared_ptr<IOTAModule> CurrentModule() const override { return Module; }
  std::shared_ptr<IOTAModule> FindModule(const std::string &) const override { return nullptr; }
  std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator> &) override { return nullptr; }
  int AddFileSystem(const std::shared_ptr<IOTAFileSystem> &) override { return 0; }
  void RemoveFileSystem(int) override {}
  std::shared_ptr<TBenchModule> Module = std::make_shared<TBenchModule>();
};

class TBenchEditorServices : public IOTAEditorServices {
public:
  std::shared_ptr<IOTAEditView> GetTopView() const override { return View; }
  std::shared_ptr<TBenchView> View = std::make_shared<TBenchView>();
};

void BM_GetTestAtCursor(benchmark::State &state) {
  const TTestUnit unit = MakeTestUnit(static_cast<int>(state.range(0)));
  auto registry = std::make_shared<TServiceRegistry>();
  const auto modules = std::make_shared<TBenchModuleServices>();
  const auto editors = std::make_shared<TBenchEditorServices>();
  modules->Module->Editor->Text = unit.Text;
  editors->View->Cursor.Line = unit.CursorLine;
  registry->Add<IOTAModuleServices>(modules);
  registry->Add<IOTAEditorServices>(editors);
  // GetTestAtCursor takes no arguments and has to find its services through this global, so the
  // registry must be complete and in place before the loop starts.
  const auto installed = System::SaveAndSet(BorlandIDEServices, registry);
  for (auto _ : state) {
    const std::string name = Quorvex::GetTestAtCursor();
    // Compared in every iteration, so a fast but wrong lookup cannot pass as a good time.
    // SkipWithError does not leave the loop by itself, hence the break.
    if (name != unit.LastTest) {
      state.SkipWithError(("wrong test at cursor: " + name).c_str());
      break;
    }
    benchmark::DoNotOptimize(name);
  }
  // The fit uses the lines really generated, 19 933 for the argument 20000, and not the rounded
  // request.
  state.SetComplexityN(unit.Lines);
  state.counters["lines"] = unit.Lines;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(unit.Text.size()));
}
BENCHMARK(BM_GetTestAtCursor)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

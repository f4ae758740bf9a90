// Parsing a realistic unit of classes and methods (with an include file), and the test-at-cursor lookup
// that parses and searches it. Parsing must stay linear in the unit's size.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "DelphiAST/PasSyntaxTreeBuilder.h"
#include "DelphiAST/TreeQueries.h"

namespace {

class TBenchIncludes : public DelphiAST::IIncludeHandler {
public:
  bool GetIncludeFileContent(const std::string &, const std::string &name, std::string &content,
                             std::string &fileName) override {
    // Any other name is reported as not found, with both output parameters left as they were.
    if (name != "Bench.inc")
      return false;
    // The included text opens its own `type` section, since the unit includes it between `uses`
    // and its own `type`. It also puts a conditional block and a class from a second source into
    // each parse.
    content = "{$IFDEF MSWINDOWS}\n  {$DEFINE BENCH_WINDOWS}\n{$ENDIF}\n"
              "type\n  TFromInclude = class(TObject)\n  public\n    procedure Included;\n  end;\n";
    fileName = name;
    return true;
  }
};

// About `lines` lines: classes of ten test methods each, declared in the interface and implemented below.
std::string MakeUnit(int lines, int &cursorLine) {
  // The added 1 guarantees a class even for a small request, so the cursor line below is always
  // set. A request for 20 000 gives 20000 / 150 + 1 = 134 classes.
  const int classes = lines / 150 + 1;
  std::string s;
  s.reserve(static_cast<std::size_t>(lines) * 36);
  int line = 0;
  auto add = [&](const std::string &text) {
    s += text;
    s += '\n';
    ++line;
  };
  add("unit BenchTests;");
  add("");
  add("interface");
  add("");
  add("uses");
  add("  System.SysUtils, System.Classes, System.Generics.Collections, Sample.TestFramework;");
  add("");
  add("{$I Bench.inc}");
  add("");
  add("type");
  for (int c = 0; c < classes; ++c) {
    const std::string cls = "TBenchTests" + std::to_string(c);
    add("  [TestFixture]");
    add("  " + cls + " = class(TObject)");
    add("  strict private");
    add("    FList: TList<Integer>;");
    // The apostrophe in the comment is deliberate input: a lexer that took it for code would start
    // a string there.
    add("    FName: string; // the fixture's name");
    add("  public");
    add("    [Setup]");
    add("    procedure Setup;");
    add("    [TearDown]");
    add("    procedure TearDown;");
    add("  published");
    for (int m = 0; m < 10; ++m) {
      add("    [Test]");
      add("    [TestCase('Case" + std::to_string(m) + "', '1,2')]");
      add("    procedure Test" + std::to_string(m) + "(const A, B: Integer);");
    }
    add("    property Name: string read FName write FName;");
    add("  end;");
    add("");
  }
  add("implementation");
  add("");
  for (int c = 0; c < classes; ++c) {
    const std::string cls = "TBenchTests" + std::to_string(c);
    add("procedure " + cls + ".Setup;");
    add("begin");
    add("  FList := TList<Integer>.Create;");
    add("end;");
    add("");
    add("procedure " + cls + ".TearDown;");
    add("begin");
    add("  FreeAndNil(FList);");
    add("end;");
    add("");
    for (int m = 0; m < 10; ++m) {
      // Puts the cursor in the middle of the unit: with 134 classes it is Test5 of TBenchTests67.
      // At this point `line` is the number of the line before the method's header, so + 8 lands on
      // the `for` statement, inside the body. Adding or removing lines above that statement moves
      // the target.
      if (c == classes / 2 && m == 5)
        cursorLine = line + 8;
      add("procedure " + cls + ".Test" + std::to_string(m) + "(const A, B: Integer);");
      add("var");
      add("  I, Sum: Integer;");
      add("  S: string;");
      add("{ Adds the numbers up and checks the result }");
      add("begin");
      add("  Sum := 0;");
      add("  for I := A to B do");
      add("    Inc(Sum, I);");
      // Covers doubled quotes and character codes in one expression: for a sum of 6 the Pascal
      // code yields Sum: '6' followed by a carriage return and a line feed.
      add("  S := 'Sum: ''' + IntToStr(Sum) + '''' + #13#10;");
      add("  try");
      add("    case Sum of");
      add("      0: Assert.Fail('empty');");
      add("      1..10: Assert.IsTrue(Sum > 0, S);");
      add("    else");
      add("      Assert.Pass;");
      add("    end;");
      add("  except");
      add("    on E: Exception do");
      add("      raise;");
      add("  end;");
      add("end;");
      add("");
    }
  }
  add("end.");
  return s;
}

std::unique_ptr<DelphiAST::TSyntaxNode> ParseBenchUnit(const std::string &source,
                                                       const std::shared_ptr<TBenchIncludes> &includes) {
  // A new builder for each call means that a symbol defined during one parse, such as
  // BENCH_WINDOWS, cannot be left over for the next. Its setup is therefore part of the measured
  // time. The include handler has to be set before Run, because the unit contains an include
  // directive.
  DelphiAST::TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  builder.SetIncludeHandler(includes);
  return builder.Run(source, "BenchTests.pas");
}

void BM_ParseUnit(benchmark::State &state) {
  int cursor = 0;
  const std::string source = MakeUnit(static_cast<int>(state.range(0)), cursor);
  auto includes = std::make_shared<TBenchIncludes>();
  for (auto _ : state) {
    // The tree is destroyed at the end of each iteration, so the time covers freeing it as well as
    // building it.
    auto root = ParseBenchUnit(source, includes);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
  // The size is given in bytes, so the linear fit is time per byte of source.
  state.SetComplexityN(static_cast<std::int64_t>(source.size()));
  state.counters["bytes"] = static_cast<double>(source.size());
}
BENCHMARK(BM_ParseUnit)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// What the locator does for "test at cursor": parse the unit, then find the method at the line.
void BM_GetTestNameAtLine(benchmark::State &state) {
  int cursor = 0;
  const std::string source = MakeUnit(20000, cursor);
  auto includes = std::make_shared<TBenchIncludes>();
  std::string name;
  for (auto _ : state) {
    auto root = ParseBenchUnit(source, includes);
    name = DelphiAST::GetTestNameAtLine(*root, cursor);
    benchmark::DoNotOptimize(name.data());
  }
  // Checked once after the loop, on the last result. Only an empty name counts as an error; the
  // label shows which method was found.
  if (name.empty())
    state.SkipWithError("no test at the cursor line");
  state.SetLabel(name);
}
BENCHMARK(BM_GetTestNameAtLine)->Unit(benchmark::kMillisecond);

// Directives crowded onto one line (generated sources do this): `{$DEFINE Y}` n times, or `{$IFDEF X}` n times and
// then `{$ENDIF}` n times. The cost must grow with n as it does with the directives one a line, not with n squared.
std::string DirectivesOnOneLine(int count, bool nested) {
  std::string line;
  for (int i = 0; i < count; ++i)
    line += nested ? "{$IFDEF X}" : "{$DEFINE Y}";
  // Each `{$IFDEF X}` gets its `{$ENDIF}`, so the conditionals balance before `interface`. With 10
  // 000 the single line is 180 000 characters long, against 110 000 for the `{$DEFINE Y}` form.
  if (nested)
    for (int i = 0; i < count; ++i)
      line += "{$ENDIF}";
  return "unit Crowded;\n" + line + "\ninterface\nimplementation\nend.\n";
}

void BM_DirectivesOnOneLine(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const std::string source = DirectivesOnOneLine(count, state.range(1) != 0);
  // One builder serves all iterations, unlike in ParseBenchUnit, so its setup stays outside the
  // timing and Run is called on it repeatedly.
  DelphiAST::TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  for (auto _ : state) {
    auto root = builder.Run(source, "Crowded.pas");
    benchmark::DoNotOptimize(root.get());
  }
  state.SetLabel(state.range(1) ? "IFDEF..ENDIF" : "DEFINE");
  state.SetComplexityN(count);
}
// The two kinds are registered separately because the complexity fit is made over all sizes of one
// registration; together, two different costs per directive would be forced onto one line.
BENCHMARK(BM_DirectivesOnOneLine)
    ->ArgsProduct({{10000, 40000, 160000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_DirectivesOnOneLine)
    ->ArgsProduct({{10000, 40000, 160000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

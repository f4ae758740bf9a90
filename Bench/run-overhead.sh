#!/usr/bin/env bash
# What quorvex run costs on top of the tests themselves: a generated project of 10 000 fpcunit tests (100 fixtures
# of 100 tests), built once, then timed in one run through `quorvex run` (nothing to compile, "Show progress" on, so
# every result travels on its own) and as the same test units under fpcunit's plain console runner. Prints both
# times (the best of RUNS each) and the ratio. Target: quorvex run takes at most 1.3 times the plain runner.
#
#   Bench/run-overhead.sh           # uses build/release (scripts/run builds it)
#   FIXTURES=20 TESTS=50 RUNS=5 Bench/run-overhead.sh
#
# Settings, run-time files and the run history go to a temporary directory (private XDG_CONFIG_HOME, XDG_RUNTIME_DIR
# and XDG_DATA_HOME), so the user's own settings and history are neither read nor changed. Exit status: 0 target met,
# 1 a run failed, 2 below target.
set -euo pipefail
cd "$(dirname "$0")/.."

quorvex=${QUORVEX:-build/release/Hosts/Console/quorvex}
fixtures=${FIXTURES:-100}
tests=${TESTS:-100}
runs=${RUNS:-3}
command -v fpc >/dev/null || { echo "run-overhead.sh: fpc is missing (scripts/bootstrap installs it)" >&2; exit 1; }
[ -x "$quorvex" ] || { echo "run-overhead.sh: $quorvex is not built (scripts/run builds the release preset)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-overhead.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/project" "$work/config" "$work/runtime" "$work/data" "$work/plain"
cp -r Clients "$work/Clients"

# The test units: trivial tests, so that what is measured is the running and the reporting, not the tests.
units=""
references=""
for ((f = 1; f <= fixtures; f++)); do
  unit=$(printf 'Generated%03d' "$f")
  units+="${units:+, }$unit"
  references+="        <DCCReference Include=\"$unit.pas\"/>"$'\n'
  {
    echo "unit $unit;"
    echo "interface"
    echo "uses fpcunit, testregistry;"
    echo "type"
    echo "  T${unit}Tests = class(TTestCase)"
    echo "  published"
    for ((t = 1; t <= tests; t++)); do printf '    procedure Test%03d;\n' "$t"; done
    echo "  end;"
    echo "implementation"
    for ((t = 1; t <= tests; t++)); do
      printf 'procedure T%sTests.Test%03d;\nbegin\n  AssertEquals(%d, %d);\nend;\n' "$unit" "$t" "$t" "$t"
    done
    echo "initialization"
    echo "  RegisterTest(T${unit}Tests);"
    echo "end."
  } >"$work/project/$unit.pas"
done

cat >"$work/project/Overhead.dpr" <<PAS
program Overhead;
uses QuorvexClient, $units;
begin
  ExitCode := RunRegisteredTests;
end.
PAS
cat >"$work/project/Overhead.dproj" <<XML
<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
    <PropertyGroup>
        <Base>True</Base>
        <Config Condition="'\$(Config)'==''">Test</Config>
        <AppType>Console</AppType>
        <MainSource>Overhead.dpr</MainSource>
    </PropertyGroup>
    <PropertyGroup Condition="'\$(Config)'=='Base' or '\$(Base)'!=''">
        <Base>true</Base>
    </PropertyGroup>
    <PropertyGroup Condition="'\$(Config)'=='Test' or '\$(Cfg_1)'!=''">
        <Cfg_1>true</Cfg_1>
        <CfgParent>Base</CfgParent>
        <Base>true</Base>
    </PropertyGroup>
    <PropertyGroup Condition="'\$(Base)'!=''">
        <DCC_Define>QUORVEX;\$(DCC_Define)</DCC_Define>
        <DCC_UnitSearchPath>../Clients/FPCUnit;\$(DCC_UnitSearchPath)</DCC_UnitSearchPath>
    </PropertyGroup>
    <PropertyGroup Condition="'\$(Cfg_1)'!=''">
        <DCC_DcuOutput>dcu/Test</DCC_DcuOutput>
        <DCC_ExeOutput>bin/Test</DCC_ExeOutput>
    </PropertyGroup>
    <ItemGroup>
        <DelphiCompile Include="\$(MainSource)">
            <MainSource>MainSource</MainSource>
        </DelphiCompile>
$references        <BuildConfiguration Include="Base">
            <Key>Base</Key>
        </BuildConfiguration>
        <BuildConfiguration Include="Test">
            <Key>Cfg_1</Key>
            <CfgParent>Base</CfgParent>
        </BuildConfiguration>
    </ItemGroup>
</Project>
XML

# The same units under fpcunit's own console runner, compiled as quorvex's build compiles them.
cat >"$work/plain/Plain.lpr" <<PAS
program Plain;
uses consoletestrunner, $units;
var
  Runner: TTestRunner;
begin
  DefaultRunAllTests := True;
  DefaultFormat := fPlain;
  Runner := TTestRunner.Create(nil);
  Runner.Initialize;
  Runner.Run;
  Runner.Free;
end.
PAS
fpc -Mdelphi -gl -O1 -Fu"$work/project" -FU"$work/plain" -o"$work/plain/Plain" "$work/plain/Plain.lpr" >"$work/fpc.log" 2>&1 ||
  { cat "$work/fpc.log" >&2; echo "run-overhead.sh: the plain runner did not build" >&2; exit 1; }

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
now() { date +%s%N; }
best() { # best of RUNS: command...
  local best="" start end elapsed
  for ((r = 1; r <= runs; r++)); do
    start=$(now)
    "$@" >"$work/out.log" 2>&1 || [ $? -eq 1 ] || { cat "$work/out.log" >&2; return 1; }
    end=$(now)
    elapsed=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  echo "$best"
}

# The first run builds the project; the timed ones find nothing to compile.
"$quorvex" run "$work/project/Overhead.dproj" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; echo "run-overhead.sh: the first quorvex run failed" >&2; exit 1; }
grep -q "^$((fixtures * tests)) tests ($((fixtures * tests)) passed" "$work/build.log" ||
  { tail -5 "$work/build.log" >&2; echo "run-overhead.sh: quorvex run did not show every test passed" >&2; exit 1; }

plain_ms=$(best "$work/plain/Plain") || { echo "run-overhead.sh: the plain runner failed" >&2; exit 1; }
quorvex_ms=$(best "$quorvex" run "$work/project/Overhead.dproj") ||
  { echo "run-overhead.sh: quorvex run failed" >&2; exit 1; }
grep -q "^$((fixtures * tests)) tests" "$work/out.log" ||
  { tail -5 "$work/out.log" >&2; echo "run-overhead.sh: quorvex run did not finish the run" >&2; exit 1; }

ratio=$(awk -v q="$quorvex_ms" -v p="$plain_ms" 'BEGIN { printf "%.2f", (p > 0 ? q / p : 0) }')
echo "tests: $((fixtures * tests)) (best of $runs runs)"
echo "plain fpcunit runner: ${plain_ms} ms"
echo "quorvex run:          ${quorvex_ms} ms"
echo "ratio:                ${ratio} (target at most 1.3)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.3) }' || exit 2

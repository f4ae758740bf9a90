{ QuorvexClient: runs the registered fpcunit tests of a program and reports them to Quorvex.

  A whole test program:

    program MyTests;
    uses QuorvexClient, MyTestUnit;
    begin ExitCode := RunRegisteredTests; end.

  Finding the listener. Its base URL comes from the first of these that is set and not empty: the option
  "--base-url URL" on the command line, the environment variable QUORVEX_BASE_URL, the key BaseUrl of
  section [Config] in QuorvexSettings.ini next to the executable (the IDE writes it before every run;
  "--config-dir DIR" reads the file from DIR instead). The two overrides are for a test process that runs
  where the written file does not lead back to the IDE (another machine, a container). Other arguments
  are left to the program.

  What it sends. GET options and GET tests first; then POST tests/started?totalcount=N (the number of tests
  that will run), the results as JSON arrays on POST tests/results, and POST tests/finished. With progress
  ("ShowProgress" true) every test is announced with a result of type Running before it runs, so that a
  process that dies names its test; the final result of a test goes out with the next test's notice, or
  when its fixture ends. These posts do not wait for their answers (they are read later, in order), only until
  the system has sent them. Without progress all results go out in one batch at the end. A discovery run
  ("ExecuteTests" false) runs nothing and reports every test as Skipped with the status "not run".
  "SelectedTests" names the tests to run by full name (unit.class.method, letter case ignored); an empty
  list runs all.

  Outcomes. A failed assertion is Failed, any other exception Error ("EClass: message"), a test that calls
  fpcunit's Ignore(Message) Skipped with that message. With line information compiled in (-gl) a failure
  or error carries the line of the test's unit that it came through (QuorvexClient.Lines); else the line
  is 0 and the IDE finds the method in the source.

  Console. Every outcome is printed as it becomes known (and written out at once, unless the listener hears of
  every test as it runs), then a summary and the failures and errors. When no listener is configured, or the first
  request finds none answering, the tests run with that output only.

  Exit code: 0 nothing failed or raised (also after a discovery run); 1 a test failed or raised; 2 the
  command line was wrong; 3 the listener stopped answering during the run (the run went on; its results
  are on the console).

  The units compile in the modes delphi and objfpc alike and keep the mode the program is compiled in (-M);
  in any other mode, or with UnicodeString as string, they switch to objfpc. }
{ The compiler's mode (-M) when it is delphi or objfpc with AnsiString strings, else objfpc. }
{$IF DEFINED(FPC_UNICODESTRINGS) OR NOT (DEFINED(FPC_DELPHI) OR DEFINED(FPC_OBJFPC))}{$MODE OBJFPC}{$ENDIF}
unit QuorvexClient;

{$H+}

interface

{ Runs the tests as described above and returns the program's exit code. }
function RunRegisteredTests: Integer;

implementation

uses
  Classes, SysUtils, IniFiles, fpcunit, testregistry, QuorvexClient.Listener, QuorvexClient.Results,
  QuorvexClient.Lines, QuorvexClient.TestRun;

const
  SettingsFileName = 'QuorvexSettings.ini';
  BaseUrlVariable = 'QUORVEX_BASE_URL';
  ExitUsage = 2;

type
  EUsageError = class(Exception);

procedure ReadCommandLine(out ConfigDir, BaseUrl: string);
var
  I: Integer;
  Arg: string;

  function Value(const Option: string): string;
  begin
    if Copy(Arg, 1, Length(Option) + 1) = Option + '=' then
      Result := Copy(Arg, Length(Option) + 2, MaxInt)
    else if I < ParamCount then
    begin
      Inc(I);
      Result := ParamStr(I);
    end
    else
      raise EUsageError.CreateFmt('%s needs a value', [Option]);
  end;

begin
  ConfigDir := ExtractFilePath(ParamStr(0));
  BaseUrl := '';
  I := 1;
  while I <= ParamCount do
  begin
    Arg := ParamStr(I);
    if (Arg = '--config-dir') or (Copy(Arg, 1, 13) = '--config-dir=') then
      ConfigDir := IncludeTrailingPathDelimiter(Value('--config-dir'))
    else if (Arg = '--base-url') or (Copy(Arg, 1, 11) = '--base-url=') then
      BaseUrl := Trim(Value('--base-url'));
    Inc(I);
  end;
end;

{ The base URL that the ini file gives; Why says what is missing when there is none. }
function ReadBaseUrl(const IniName: string; out Why: string): string;
var
  Ini: TIniFile;
begin
  Result := '';
  Why := '';
  if not FileExists(IniName) then
  begin
    Why := 'there is no ' + IniName;
    Exit;
  end;
  Ini := TIniFile.Create(IniName);
  try
    Result := Trim(Ini.ReadString('Config', 'BaseUrl', ''));
  finally
    Ini.Free;
  end;
  if Result = '' then
    Why := IniName + ' has no [Config] BaseUrl';
end;

{ The tests of All whose full name Names lists (ignoring ASCII letter case), in the order of All; the others
  go on the outcome's skip list. No names select all. }
function SelectTests(All: TFPList; Names: TStringList; Outcome: fpcunit.TTestResult): TFPList;
var
  Wanted: TStringList;
  I, Found: Integer;
begin
  Result := TFPList.Create;
  if Names.Count = 0 then
  begin
    Result.Assign(All);
    Exit;
  end;
  Wanted := TStringList.Create;
  try
    for I := 0 to Names.Count - 1 do
      Wanted.Add(UpperCase(Names[I]));
    Wanted.CaseSensitive := True;
    Wanted.Sorted := True;
    for I := 0 to All.Count - 1 do
      if Wanted.Find(UpperCase(FullName(TTest(All[I]))), Found) then
        Result.Add(All[I])
      else
        Outcome.AddToSkipList(TTestCase(All[I]));
  finally
    Wanted.Free;
  end;
end;

function Discover(Connection: TListenerConnection; Tests: TFPList): Integer;
var
  Batch: TTextBuffer;
  I: Integer;
begin
  Batch := TTextBuffer.Create;
  try
    for I := 0 to Tests.Count - 1 do
    begin
      if I > 0 then
        Batch.Add(',');
      Batch.Add(ResultJson(TTest(Tests[I]), 'Skipped', '', 'not run', 0, 0));
    end;
    try
      Connection.Started(Tests.Count);
      Connection.PostResults('[' + Batch.Text + ']');
      Connection.Finished;
    except
      on E: EListenerError do
      begin
        Note('the listener stopped answering (' + E.Message + ')');
        Exit(ExitListenerLost);
      end;
    end;
  finally
    Batch.Free;
  end;
  WriteLn(Format('%d tests discovered, none run', [Tests.Count]));
  Result := ExitPassed;
end;

function RunRegisteredTests: Integer;
var
  ConfigDir, BaseUrl, Why: string;
  Connection: TListenerConnection;
  ExecuteTests, ShowProgress: Boolean;
  Names: TStringList;
  All, Selected: TFPList;
  Outcome: fpcunit.TTestResult;
  Run: TTestRun;
begin
  Result := ExitPassed;
  try
    ReadCommandLine(ConfigDir, BaseUrl);
  except
    on E: EUsageError do
    begin
      Note(E.Message);
      Exit(ExitUsage);
    end;
  end;
  if BaseUrl = '' then
    BaseUrl := Trim(GetEnvironmentVariable(BaseUrlVariable));
  Why := '';
  if BaseUrl = '' then
    BaseUrl := ReadBaseUrl(ConfigDir + SettingsFileName, Why);

  Connection := nil;
  Names := TStringList.Create;
  All := TFPList.Create;
  Selected := nil;
  Run := nil;
  Outcome := fpcunit.TTestResult.Create;
  try
    ExecuteTests := True;
    ShowProgress := False;
    if BaseUrl = '' then
      Note('no listener configured (' + Why + '); the results go to the console')
    else
    begin
      Connection := TListenerConnection.Create(BaseUrl);
      try
        Connection.GetOptions(ExecuteTests, ShowProgress);
        Connection.GetSelectedTests(Names);
        WriteLn('Reporting to ', Connection.BaseUrl);
      except
        on E: EListenerError do
        begin
          Note('no listener answers at ' + BaseUrl + ' (' + E.Message + '); the results go to the console');
          FreeAndNil(Connection);
          ExecuteTests := True;
          ShowProgress := False;
          Names.Clear;
        end;
      end;
    end;

    CollectTests(GetTestRegistry, All);
    Selected := SelectTests(All, Names, Outcome);
    if not ExecuteTests then
      Exit(Discover(Connection, Selected));

    Run := TTestRun.Create(Connection, Outcome, ShowProgress);
    StartRaiseWatch(@Run);
    try
      Run.Execute(Selected.Count);
    finally
      StopRaiseWatch;
    end;
    Run.PrintSummary;
    Result := Run.RunExitCode;
  finally
    Run.Free;
    Outcome.Free;
    Selected.Free;
    All.Free;
    Names.Free;
    Connection.Free;
  end;
end;

end.

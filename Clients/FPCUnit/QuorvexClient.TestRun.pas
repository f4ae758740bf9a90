{ One run of the registered tests: fpcunit's events become printed outcomes and results for the listener.
  Part of the reporter unit QuorvexClient. }
{$IF DEFINED(FPC_UNICODESTRINGS) OR NOT (DEFINED(FPC_DELPHI) OR DEFINED(FPC_OBJFPC))}{$MODE OBJFPC}{$ENDIF}
unit QuorvexClient.TestRun;

{$H+}

interface

uses
  Classes, contnrs, fpcunit, QuorvexClient.Listener, QuorvexClient.Results;

const
  ExitPassed = 0;
  ExitFailed = 1;
  ExitListenerLost = 3;

type
  TTestRun = class
  private
    FConnection: TListenerConnection; { not owned; nil when the run goes to the console only }
    FOutcome: fpcunit.TTestResult;    { not owned }
    FShowProgress: Boolean;
    FProgressToListener: Boolean; { every test is announced to the listener before it runs }
    FLost: Boolean;
    FBatch: TTextBuffer;    { result objects not posted yet, comma-separated }
    FStarted: TFPHashList;  { tests that started, by address }
    FCurrent: TTest;        { the test between StartTest and EndTest, else nil }
    FIdentity: TTestIdentity; { FIdentityOf's }
    FIdentityOf: TTest;       { the last test that started, once there is a connection }
    FKind, FMessage: string;
    FLine: Integer;
    FStartTick: QWord;
    FPassed, FFailed, FErrors, FSkipped: Integer;
    FOutside: Integer;      { failures outside the tests }
    FProblems: TStringList; { the failures and errors, as the summary prints them }
    FConsoleBuffer: array[0..64 * 1024 - 1] of Char;
    procedure Lost(const Why: string);
    procedure Post(const Json: string);
    procedure Flush;
    procedure Report(ATest: TTest; const Kind, Message, Status: string; Duration: QWord; Line: Integer);
    procedure RecordOutcome(ATest: TTest; AFailure: TTestFailure; const Kind, Message: string);
    procedure OutsideTest(ATest: TTest; const Kind, Message: string);
    procedure Run(TotalCount: Integer);
  public
    { AOutcome's skip list holds the tests that are not to run. }
    constructor Create(AConnection: TListenerConnection; AOutcome: fpcunit.TTestResult;
      AShowProgress: Boolean);
    destructor Destroy; override;
    { Posts the start with TotalCount, runs the registered tests and posts the end of the run. }
    procedure Execute(TotalCount: Integer);
    procedure PrintSummary;
    { ExitPassed, ExitFailed, or ExitListenerLost when the listener stopped answering. }
    function RunExitCode: Integer;
    { fpcunit's events, through TRunListener. }
    procedure AddFailure(ATest: TTest; AFailure: TTestFailure);
    procedure AddError(ATest: TTest; AError: TTestFailure);
    procedure StartTest(ATest: TTest);
    procedure EndTest(ATest: TTest);
    procedure FixtureEnded;
  end;

{ Adds the test cases below ATest to List, in the order fpcunit runs them. }
procedure CollectTests(ATest: TTest; List: TFPList);

{ A line on standard error, at once, so that the console shows it where it happened. }
procedure Note(const Text: string);

implementation

uses
  SysUtils, testregistry, testdecorator, QuorvexClient.Lines;

type
  { fpcunit's listener interface on a run, which it does not own. }
  TRunListener = class(TInterfacedObject, ITestListener)
  private
    FRun: TTestRun; { not owned }
  public
    constructor Create(ARun: TTestRun);
    procedure AddFailure(ATest: TTest; AFailure: TTestFailure);
    procedure AddError(ATest: TTest; AError: TTestFailure);
    procedure StartTest(ATest: TTest);
    procedure EndTest(ATest: TTest);
    procedure StartTestSuite(ATestSuite: TTestSuite);
    procedure EndTestSuite(ATestSuite: TTestSuite);
  end;

procedure CollectTests(ATest: TTest; List: TFPList);
var
  I: Integer;
begin
  if ATest is TTestCase then
    List.Add(ATest)
  else if ATest is TTestDecorator then
    CollectTests(TTestDecorator(ATest).Test, List)
  else
    for I := 0 to ATest.GetChildTestCount - 1 do
      CollectTests(ATest.GetChildTest(I), List);
end;

procedure Note(const Text: string);
begin
  WriteLn(ErrOutput, 'Quorvex: ', Text);
  System.Flush(ErrOutput);
end;

function AddressKey(ATest: TTest): string;
begin
  Result := HexStr(Pointer(ATest));
end;

{ TRunListener }

constructor TRunListener.Create(ARun: TTestRun);
begin
  inherited Create;
  FRun := ARun;
end;

procedure TRunListener.AddFailure(ATest: TTest; AFailure: TTestFailure);
begin
  FRun.AddFailure(ATest, AFailure);
end;

procedure TRunListener.AddError(ATest: TTest; AError: TTestFailure);
begin
  FRun.AddError(ATest, AError);
end;

procedure TRunListener.StartTest(ATest: TTest);
begin
  FRun.StartTest(ATest);
end;

procedure TRunListener.EndTest(ATest: TTest);
begin
  FRun.EndTest(ATest);
end;

{$PUSH}{$WARN 5024 OFF} { which suite it is does not matter here }
procedure TRunListener.StartTestSuite(ATestSuite: TTestSuite);
begin
end;

procedure TRunListener.EndTestSuite(ATestSuite: TTestSuite);
begin
  FRun.FixtureEnded;
end;
{$POP}

{ TTestRun }

constructor TTestRun.Create(AConnection: TListenerConnection; AOutcome: fpcunit.TTestResult;
  AShowProgress: Boolean);
begin
  inherited Create;
  FConnection := AConnection;
  FOutcome := AOutcome;
  FShowProgress := AShowProgress;
  FProgressToListener := AShowProgress and (AConnection <> nil);
  FBatch := TTextBuffer.Create;
  FStarted := TFPHashList.Create;
  FProblems := TStringList.Create;
end;

destructor TTestRun.Destroy;
begin
  FProblems.Free;
  FStarted.Free;
  FBatch.Free;
  inherited Destroy;
end;

procedure TTestRun.Lost(const Why: string);
begin
  FLost := True;
  FProgressToListener := False;
  Note('the listener stopped answering (' + Why + '); the rest of the run goes to the console only');
end;

procedure TTestRun.Post(const Json: string);
begin
  if (FConnection = nil) or FLost then
    Exit;
  try
    if FShowProgress then
      FConnection.PostResultsAhead('[' + Json + ']')
    else
      FConnection.PostResults('[' + Json + ']');
  except
    on E: EListenerError do
      Lost(E.Message);
  end;
end;

procedure TTestRun.Flush;
begin
  if FBatch.Length > 0 then
    Post(FBatch.Text);
  FBatch.Clear;
end;

procedure TTestRun.Report(ATest: TTest; const Kind, Message, Status: string; Duration: QWord;
  Line: Integer);
var
  Title: string;
begin
  if Kind = 'Passed' then
    Inc(FPassed)
  else if Kind = 'Failed' then
    Inc(FFailed)
  else if Kind = 'Error' then
    Inc(FErrors)
  else
    Inc(FSkipped);
  Title := Format('%-8s %s', [Kind, FullName(ATest)]);
  if Line > 0 then
    Title := Title + ' (line ' + IntToStr(Line) + ')';
  WriteLn(Title);
  if Message <> '' then
    WriteLn('         ', Message);
  if (Kind = 'Failed') or (Kind = 'Error') then
  begin
    FProblems.Add('  ' + Title);
    FProblems.Add('           ' + Message);
  end;
  { What ran stays on the console also when the process dies in the next test, unless the listener hears of every
    test as it runs: then a write per test would only slow the run down. }
  if not FProgressToListener then
    System.Flush(Output);
  if FConnection <> nil then
  begin
    if FBatch.Length > 0 then
      FBatch.Add(',');
    if ATest = FIdentityOf then
      FBatch.Add(ResultJson(FIdentity, Kind, Message, Status, Duration, Line))
    else
      FBatch.Add(ResultJson(ATest, Kind, Message, Status, Duration, Line));
  end;
end;

{ With progress the notice that a test runs goes out before it runs, with the results before it. }
procedure TTestRun.StartTest(ATest: TTest);
begin
  FCurrent := ATest;
  FKind := 'Passed';
  FMessage := '';
  FLine := 0;
  FStarted.Add(AddressKey(ATest), ATest);
  if FConnection <> nil then
  begin
    FIdentity := TestIdentity(ATest);
    FIdentityOf := ATest;
  end;
  if FShowProgress and (FConnection <> nil) then
  begin
    if FBatch.Length > 0 then
      FBatch.Add(',');
    FBatch.Add(ResultJson(FIdentity, 'Running', '', '', 0, 0));
    Flush;
  end;
  WatchTest(ATest);
  FStartTick := GetTickCount64;
end;

procedure TTestRun.RecordOutcome(ATest: TTest; AFailure: TTestFailure; const Kind, Message: string);
begin
  if ATest <> FCurrent then
    OutsideTest(ATest, Kind, Message)
  else
  begin
    FKind := Kind;
    FMessage := Message;
    FLine := FailureLine(AFailure, ATest.UnitName);
  end;
end;

procedure TTestRun.AddFailure(ATest: TTest; AFailure: TTestFailure);
begin
  if AFailure.IsIgnoredTest then
    RecordOutcome(ATest, AFailure, 'Skipped', AFailure.ExceptionMessage)
  else
    RecordOutcome(ATest, AFailure, 'Failed', AFailure.ExceptionMessage);
end;

procedure TTestRun.AddError(ATest: TTest; AError: TTestFailure);
begin
  RecordOutcome(ATest, AError, 'Error', AError.ExceptionClassName + ': ' + AError.ExceptionMessage);
end;

procedure TTestRun.EndTest(ATest: TTest);
begin
  if ATest <> FCurrent then
    Exit;
  FCurrent := nil;
  WatchTest(nil);
  Report(ATest, FKind, FMessage, '', GetTickCount64 - FStartTick, FLine);
end;

{ What follows a fixture (a decorator's one-time tear-down and set-up) may take long: its results go now. }
procedure TTestRun.FixtureEnded;
begin
  if FShowProgress then
    Flush;
end;

{ A failure outside any test: a decorator's one-time set-up or tear-down. The tests below it that were to
  run and did not start get it as their result, so that none of them looks passed; it counts for the exit
  code also when all of them had run. }
procedure TTestRun.OutsideTest(ATest: TTest; const Kind, Message: string);
var
  Title: string;
  Below: TFPList;
  I: Integer;
  Test: TTest;
begin
  Title := Format('%-8s %s (outside the tests, in %s)', [Kind, ATest.TestName, ATest.ClassName]);
  WriteLn(Title);
  WriteLn('         ', Message);
  FProblems.Add('  ' + Title);
  FProblems.Add('           ' + Message);
  Inc(FOutside);
  Below := TFPList.Create;
  try
    CollectTests(ATest, Below);
    for I := 0 to Below.Count - 1 do
    begin
      Test := TTest(Below[I]);
      if (FStarted.Find(AddressKey(Test)) = nil) and not FOutcome.SkipTest(TTestCase(Test)) then
      begin
        FStarted.Add(AddressKey(Test), Test);
        Report(Test, Kind, Message, 'not run: ' + ATest.ClassName + ' failed outside the test', 0, 0);
      end;
    end;
  finally
    Below.Free;
  end;
end;

procedure TTestRun.Execute(TotalCount: Integer);
var
  OwnBuffer: Pointer;
  OwnSize: SizeInt;
begin
  { The console in large pieces while the listener hears of every test: a write per few lines was a tenth of the
    time of a run of fast tests when the console is a pipe. }
  OwnBuffer := TextRec(Output).BufPtr;
  OwnSize := TextRec(Output).BufSize;
  if FProgressToListener then
  begin
    System.Flush(Output);
    SetTextBuf(Output, FConsoleBuffer, SizeOf(FConsoleBuffer));
  end;
  try
    Run(TotalCount);
  finally
    if TextRec(Output).BufPtr <> OwnBuffer then
    begin
      System.Flush(Output);
      SetTextBuf(Output, OwnBuffer^, OwnSize);
    end;
  end;
end;

procedure TTestRun.Run(TotalCount: Integer);
var
  Listener: ITestListener;
begin
  if FConnection <> nil then
    try
      FConnection.Started(TotalCount);
    except
      on E: EListenerError do
        Lost(E.Message);
    end;
  Listener := TRunListener.Create(Self);
  FOutcome.AddListener(Listener);
  try
    try
      GetTestRegistry.Run(FOutcome);
    except
      { fpcunit stops only objects that are Exceptions; anything else ends the run here. }
      on E: TObject do
      begin
        Inc(FOutside);
        Note(E.ClassName + ' got past the test framework; the run stopped here');
        if FCurrent <> nil then
        begin
          FKind := 'Error';
          FMessage := E.ClassName + ' got past the test framework; the run stopped here';
          EndTest(FCurrent);
        end;
      end;
    end;
  finally
    FOutcome.RemoveListener(Listener);
  end;
  Flush;
  if (FConnection <> nil) and not FLost then
    try
      FConnection.Finished;
    except
      on E: EListenerError do
        Lost(E.Message);
    end;
end;

procedure TTestRun.PrintSummary;
var
  I: Integer;
begin
  WriteLn(Format('%d tests (%d passed, %d failed, %d skipped)',
    [FPassed + FFailed + FErrors + FSkipped, FPassed, FFailed + FErrors, FSkipped]));
  if FProblems.Count > 0 then
  begin
    WriteLn('Failures and errors:');
    for I := 0 to FProblems.Count - 1 do
      WriteLn(FProblems[I]);
  end;
end;

function TTestRun.RunExitCode: Integer;
begin
  if FLost then
    Result := ExitListenerLost
  else if FFailed + FErrors + FOutside > 0 then
    Result := ExitFailed
  else
    Result := ExitPassed;
end;

end.

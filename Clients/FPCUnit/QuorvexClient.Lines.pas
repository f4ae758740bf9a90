{ The source line that a failure or error of a test came through, from the line information the program
  was compiled with (-gl); without it every line is 0. Part of the reporter unit QuorvexClient.

  fpcunit raises a failed assertion "at" an address that it finds by walking frame pointers, which its own
  code (built without them) does not keep: that address, and the exception's frames, miss the test. So
  while a test runs, every raise on the runner's thread records the first words of the raising stack that
  point into the test method; a return address into it is the call that failed. }
{$IF DEFINED(FPC_UNICODESTRINGS) OR NOT (DEFINED(FPC_DELPHI) OR DEFINED(FPC_OBJFPC))}{$MODE OBJFPC}{$ENDIF}
unit QuorvexClient.Lines;

{$H+}
{ Code addresses are handled as numbers here, by design. }
{$WARN 4055 OFF}

interface

uses
  fpcunit;

{ Starts and ends the raise watch for a run on the calling thread. StackTop: the address of a local
  variable of a routine that outlives the run; the scan of a raising stack ends there. }
procedure StartRaiseWatch(StackTop: Pointer);
procedure StopRaiseWatch;
{ The test that runs now, nil between tests. }
procedure WatchTest(ATest: TTest);

{ The line of the unit AUnitName that a failure came through: where it was raised, else the first frame
  of the exception's call stack in that unit, else a call of the test method seen when it was raised; 0
  when none is known. Call it while fpcunit handles the exception (from ITestListener.AddFailure or
  AddError): the exception's frames are there only then. }
function FailureLine(AFailure: TTestFailure; const AUnitName: string): Integer;

implementation

uses
  SysUtils;

const
  { Exception frames searched (the run-time library keeps at most 16). }
  MaxFrames = 16;
  { The stack scanned at a raise, at most, and how far into a test method a call may lie. }
  MaxStackScan = 1024 * 1024;
  MaxMethodSize = 64 * 1024;

var
  WatchEntry: PtrUInt;     { the running test method, 0 when none }
  WatchStackTop: PtrUInt;
  WatchThread: TThreadID;
  WatchObject: TObject;    { the exception the candidates belong to }
  WatchCount: Integer;
  WatchCandidates: array[0..3] of PtrUInt;
  PreviousRaiseProc: TExceptProc;

procedure WatchRaise(Obj: TObject; Addr: CodePointer; FrameCount: Longint; Frame: PCodePointer);
var
  Word: PPtrUInt;
  Value: PtrUInt;
begin
  if (WatchEntry <> 0) and (GetCurrentThreadId = WatchThread) then
  begin
    WatchObject := Obj;
    WatchCount := 0;
    Word := PPtrUInt(get_frame);
    if (PtrUInt(Word) < WatchStackTop) and (WatchStackTop - PtrUInt(Word) < MaxStackScan) then
      while (PtrUInt(Word) < WatchStackTop) and (WatchCount <= High(WatchCandidates)) do
      begin
        Value := Word^;
        if (Value > WatchEntry) and (Value - WatchEntry < MaxMethodSize) then
        begin
          WatchCandidates[WatchCount] := Value;
          Inc(WatchCount);
        end;
        Inc(Word);
      end;
  end;
  if Assigned(PreviousRaiseProc) then
    PreviousRaiseProc(Obj, Addr, FrameCount, Frame);
end;

procedure StartRaiseWatch(StackTop: Pointer);
begin
  WatchEntry := 0;
  WatchObject := nil;
  WatchStackTop := PtrUInt(StackTop);
  WatchThread := GetCurrentThreadId;
  PreviousRaiseProc := RaiseProc;
  RaiseProc := @WatchRaise;
end;

procedure StopRaiseWatch;
begin
  RaiseProc := PreviousRaiseProc;
  WatchEntry := 0;
  WatchObject := nil;
end;

procedure WatchTest(ATest: TTest);
begin
  WatchObject := nil;
  if ATest = nil then
    WatchEntry := 0
  else
    WatchEntry := PtrUInt(ATest.MethodAddress(ATest.TestName));
end;

{ The line that a line-information text of the run-time library names, when it lies in the unit
  AUnitName; else 0. Whichever reader of line information the program links (DWARF or stabs) writes
  "... line N of FILE"; without one the text holds the address only. }
function LineInUnit(const Info, AUnitName: string): Integer;
var
  P, Q, Line: Integer;
begin
  Result := 0;
  P := Pos(' line ', Info);
  if P = 0 then
    Exit;
  Q := P + 6;
  Line := 0;
  while (Q <= Length(Info)) and (Info[Q] >= '0') and (Info[Q] <= '9') and (Line < 100000000) do
  begin
    Line := Line * 10 + Ord(Info[Q]) - Ord('0');
    Inc(Q);
  end;
  if Copy(Info, Q, 4) <> ' of ' then
    Exit;
  if SameText(ChangeFileExt(ExtractFileName(Copy(Info, Q + 4, MaxInt)), ''), AUnitName) then
    Result := Line;
end;

{ The line of the call before a return address. }
function CallLineInUnit(ReturnAddress: PtrUInt; const AUnitName: string): Integer;
begin
  Result := LineInUnit(BackTraceStrFunc(CodePointer(ReturnAddress - 1)), AUnitName);
end;

function FailureLine(AFailure: TTestFailure; const AUnitName: string): Integer;
var
  Frame: PCodePointer;
  I, Count: Integer;
begin
  if AFailure.LineNumber > 0 then
    Exit(AFailure.LineNumber);
  Result := LineInUnit(AFailure.LocationInfo, AUnitName);
  if Result > 0 then
    Exit;
  Frame := ExceptFrames;
  Count := ExceptFrameCount;
  if Count > MaxFrames then
    Count := MaxFrames;
  for I := 1 to Count do
  begin
    Result := CallLineInUnit(PtrUInt(Frame^), AUnitName);
    if Result > 0 then
      Exit;
    Inc(Frame);
  end;
  if (RaiseList <> nil) and (RaiseList^.FObject = WatchObject) then
    for I := 0 to WatchCount - 1 do
    begin
      Result := CallLineInUnit(WatchCandidates[I], AUnitName);
      if Result > 0 then
        Exit;
    end;
end;

end.

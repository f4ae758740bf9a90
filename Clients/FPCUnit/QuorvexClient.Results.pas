{ The names by which Quorvex knows a test and the JSON form of its results. Part of the reporter unit
  QuorvexClient. }
{$IF DEFINED(FPC_UNICODESTRINGS) OR NOT (DEFINED(FPC_DELPHI) OR DEFINED(FPC_OBJFPC))}{$MODE OBJFPC}{$ENDIF}
unit QuorvexClient.Results;

{$H+}

interface

uses
  fpcunit;

{ Unit and class of the test: the fixture's dotted path. }
function TestPath(ATest: TTest): string;
{ Path and test name: the identity of a test, also in the listener's "SelectedTests". }
function FullName(ATest: TTest): string;

{ S as a JSON string. The listener takes UTF-8 only, and a message may hold any bytes (an assertion on
  binary data): bytes that are no part of a valid UTF-8 sequence become U+FFFD. fpjson's writer would pass
  them on, which is why results are written here. }
function JsonText(const S: string): string;

type
  { The parts of a result object that name its test, written once for all of the test's results. }
  TTestIdentity = record
    Names: string; { testname, fixturename }
    Place: string; { unitname, classname, methodname, path }
  end;

function TestIdentity(ATest: TTest): TTestIdentity;

{ One result object. Kind: "Passed", "Failed", "Error", "Skipped" or "Running". }
function ResultJson(ATest: TTest; const Kind, Message, Status: string; Duration: QWord;
  Line: Integer): string; overload;
function ResultJson(const Identity: TTestIdentity; const Kind, Message, Status: string; Duration: QWord;
  Line: Integer): string; overload;

type
  { Text that grows by doubling, for a batch of results. }
  TTextBuffer = class
  private
    FText: string;
    FLength: Integer;
  public
    procedure Add(const S: string);
    procedure Clear;
    function Text: string;
    property Length: Integer read FLength;
  end;

implementation

uses
  SysUtils;

function TestPath(ATest: TTest): string;
begin
  Result := ATest.UnitName + '.' + ATest.ClassName;
end;

function FullName(ATest: TTest): string;
begin
  Result := TestPath(ATest) + '.' + ATest.TestName;
end;

function JsonText(const S: string): string;
const
  Hex: array[0..15] of Char = '0123456789abcdef';
var
  I, N, Len, K: Integer;
  C, Second: Byte;
  Valid: Boolean;

  procedure Put(Ch: Char);
  begin
    Inc(N);
    Result[N] := Ch;
  end;

begin
  Len := System.Length(S);
  { Most texts (names, an empty message) need no escapes. }
  I := 1;
  while (I <= Len) and (S[I] >= ' ') and (S[I] < #$80) and (S[I] <> '"') and (S[I] <> '\') do
    Inc(I);
  if I > Len then
    Exit('"' + S + '"');
  Result := '';
  SetLength(Result, 6 * Len + 2);
  N := 0;
  Put('"');
  I := 1;
  while I <= Len do
  begin
    C := Ord(S[I]);
    if C < $80 then
    begin
      case Chr(C) of
        '"': begin Put('\'); Put('"'); end;
        '\': begin Put('\'); Put('\'); end;
        #8: begin Put('\'); Put('b'); end;
        #9: begin Put('\'); Put('t'); end;
        #10: begin Put('\'); Put('n'); end;
        #12: begin Put('\'); Put('f'); end;
        #13: begin Put('\'); Put('r'); end;
      else
        if C < $20 then
        begin
          Put('\'); Put('u'); Put('0'); Put('0'); Put(Hex[C shr 4]); Put(Hex[C and 15]);
        end
        else
          Put(Chr(C));
      end;
      Inc(I);
      Continue;
    end;
    { The length of the sequence a lead byte starts, and the range its second byte must lie in (RFC 3629:
      no overlong forms, no surrogates, nothing above U+10FFFF). }
    case C of
      $C2..$DF: K := 2;
      $E0..$EF: K := 3;
      $F0..$F4: K := 4;
    else
      K := 0;
    end;
    Valid := (K > 0) and (I + K - 1 <= Len);
    if Valid then
    begin
      Second := Ord(S[I + 1]);
      case C of
        $E0: Valid := (Second >= $A0) and (Second <= $BF);
        $ED: Valid := (Second >= $80) and (Second <= $9F);
        $F0: Valid := (Second >= $90) and (Second <= $BF);
        $F4: Valid := (Second >= $80) and (Second <= $8F);
      else
        Valid := (Second >= $80) and (Second <= $BF);
      end;
      if Valid and (K >= 3) then
        Valid := (Ord(S[I + 2]) and $C0) = $80;
      if Valid and (K = 4) then
        Valid := (Ord(S[I + 3]) and $C0) = $80;
    end;
    if Valid then
      while K > 0 do
      begin
        Put(S[I]);
        Inc(I);
        Dec(K);
      end
    else
    begin
      Put(#$EF); Put(#$BF); Put(#$BD);
      Inc(I);
    end;
  end;
  Put('"');
  SetLength(Result, N);
end;

function TestIdentity(ATest: TTest): TTestIdentity;
var
  TestName, ClassName, UnitName: string;
begin
  TestName := JsonText(ATest.TestName);
  ClassName := JsonText(ATest.ClassName);
  UnitName := ATest.UnitName;
  Result.Names := ',"testname":' + TestName + ',"fixturename":' + ClassName;
  Result.Place := ',"unitname":' + JsonText(UnitName) + ',"classname":' + ClassName + ',"methodname":' + TestName +
    ',"path":' + JsonText(UnitName + '.' + ATest.ClassName);
end;

function ResultJson(const Identity: TTestIdentity; const Kind, Message, Status: string; Duration: QWord;
  Line: Integer): string;
begin
  Result := '{"resulttype":' + JsonText(Kind) + Identity.Names +
    ',"duration":' + IntToStr(Duration) + Identity.Place +
    ',"linenumber":' + IntToStr(Line) +
    ',"exceptionmessage":' + JsonText(Message) +
    ',"status":' + JsonText(Status) + '}';
end;

function ResultJson(ATest: TTest; const Kind, Message, Status: string; Duration: QWord;
  Line: Integer): string;
begin
  Result := ResultJson(TestIdentity(ATest), Kind, Message, Status, Duration, Line);
end;

{ TTextBuffer }

procedure TTextBuffer.Add(const S: string);
var
  Needed, Capacity: Integer;
begin
  if S = '' then
    Exit;
  Needed := FLength + System.Length(S);
  Capacity := System.Length(FText);
  if Needed > Capacity then
  begin
    if Capacity < 1024 then
      Capacity := 1024;
    while Capacity < Needed do
      Capacity := Capacity * 2;
    SetLength(FText, Capacity);
  end;
  Move(S[1], FText[FLength + 1], System.Length(S));
  FLength := Needed;
end;

procedure TTextBuffer.Clear;
begin
  FLength := 0;
end;

function TTextBuffer.Text: string;
begin
  Result := Copy(FText, 1, FLength);
end;

end.

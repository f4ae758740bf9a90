{ A few small fixtures for the sample test program: most tests pass, one fails an assertion,
  one raises an unexpected exception and one is ignored, so that every kind of outcome shows. }
unit SampleTests;

{$mode objfpc}{$H+}

interface

uses
  SysUtils, fpcunit, testregistry;

type
  TCalculatorTests = class(TTestCase)
  published
    procedure TestAdd;
    procedure TestSubtract;
    procedure TestParseNumber;
  end;

  TStringTests = class(TTestCase)
  published
    procedure TestUpperCase;
    procedure TestReverse;
    procedure TestTrim;
    procedure TestUnicodeFolding;
  end;

  TListTests = class(TTestCase)
  published
    procedure TestSortedInsert;
    procedure TestEmptyList;
  end;

implementation

uses
  Classes;

{ Deliberately wrong for odd lengths, so that TestReverse fails with an assertion. }
function ReverseText(const S: string): string;
var
  I, N: Integer;
begin
  N := Length(S);
  Result := S;
  for I := 1 to N div 2 do
  begin
    Result[I] := S[N - I + 1];
    Result[N - I + 1] := S[I];
  end;
  if Odd(N) and (N > 1) then
    Result[N div 2 + 1] := '?';
end;

procedure TCalculatorTests.TestAdd;
begin
  AssertEquals('2 + 3', 5, 2 + 3);
end;

procedure TCalculatorTests.TestSubtract;
begin
  AssertEquals('7 - 10', -3, 7 - 10);
end;

procedure TCalculatorTests.TestParseNumber;
begin
  { 'twelve' is no number: StrToInt raises, which the framework reports as an error. }
  AssertEquals('parsed', 12, StrToInt('twelve'));
end;

procedure TStringTests.TestUpperCase;
begin
  AssertEquals('upper case', 'QUORVEX', UpperCase('Quorvex'));
end;

procedure TStringTests.TestReverse;
begin
  AssertEquals('reverse of abc', 'cba', ReverseText('abc'));
end;

procedure TStringTests.TestTrim;
begin
  AssertEquals('trimmed', 'x', Trim('  x  '));
end;

procedure TStringTests.TestUnicodeFolding;
begin
  Ignore('case folding beyond ASCII is not part of this sample');
end;

procedure TListTests.TestSortedInsert;
var
  L: TStringList;
begin
  L := TStringList.Create;
  try
    L.Sorted := True;
    L.Add('pear');
    L.Add('apple');
    L.Add('fig');
    AssertEquals('first', 'apple', L[0]);
    AssertEquals('last', 'pear', L[2]);
  finally
    L.Free;
  end;
end;

procedure TListTests.TestEmptyList;
var
  L: TStringList;
begin
  L := TStringList.Create;
  try
    AssertEquals('count', 0, L.Count);
  finally
    L.Free;
  end;
end;

initialization
  RegisterTest(TCalculatorTests);
  RegisterTest(TStringTests);
  RegisterTest(TListTests);
end.

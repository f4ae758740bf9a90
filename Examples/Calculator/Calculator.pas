{ The code under test of the Calculator example: whole-number arithmetic and a small evaluator. }
unit Calculator;

{$H+}

interface

uses
  SysUtils;

type
  ECalculatorError = class(Exception);

  TCalculator = class
  public
    function Add(A, B: Integer): Integer;
    function Subtract(A, B: Integer): Integer;
    function Multiply(A, B: Integer): Integer;
    { Raises ECalculatorError when B is 0. }
    function Divide(A, B: Integer): Integer;
    { The mean of Values, rounded to the nearest whole number. It truncates instead: the bug that the
      example's failing test finds. }
    function Average(const Values: array of Integer): Integer;
    { Sums and differences of whole numbers, such as "12+3-4", from left to right. Anything else raises
      EConvertError. }
    function Evaluate(const Expression: string): Integer;
  end;

implementation

function TCalculator.Add(A, B: Integer): Integer;
begin
  Result := A + B;
end;

function TCalculator.Subtract(A, B: Integer): Integer;
begin
  Result := A - B;
end;

function TCalculator.Multiply(A, B: Integer): Integer;
begin
  Result := A * B;
end;

function TCalculator.Divide(A, B: Integer): Integer;
begin
  if B = 0 then
    raise ECalculatorError.Create('division by zero');
  Result := A div B;
end;

function TCalculator.Average(const Values: array of Integer): Integer;
var
  I, Sum: Integer;
begin
  if Length(Values) = 0 then
    raise ECalculatorError.Create('the average of no values');
  Sum := 0;
  for I := Low(Values) to High(Values) do
    Inc(Sum, Values[I]);
  Result := Sum div Length(Values);
end;

function TCalculator.Evaluate(const Expression: string): Integer;
var
  I, Start: Integer;
  Sign: Integer;
begin
  Result := 0;
  Sign := 1;
  Start := 1;
  for I := 1 to Length(Expression) + 1 do
    if (I > Length(Expression)) or (((Expression[I] = '+') or (Expression[I] = '-')) and (I > Start)) then
    begin
      Result := Result + Sign * StrToInt(Trim(Copy(Expression, Start, I - Start)));
      if I <= Length(Expression) then
        if Expression[I] = '-' then
          Sign := -1
        else
          Sign := 1;
      Start := I + 1;
    end;
end;

end.

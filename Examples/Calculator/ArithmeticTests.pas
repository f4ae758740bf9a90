{ The arithmetic of TCalculator: everything passes except the average, which finds the rounding bug. }
unit ArithmeticTests;

{$H+}

interface

uses
  fpcunit, testregistry, Calculator;

type
  TArithmeticTests = class(TTestCase)
  private
    FCalc: TCalculator;
  protected
    procedure SetUp; override;
    procedure TearDown; override;
  published
    procedure TestAdd;
    procedure TestSubtract;
    procedure TestMultiply;
    procedure TestDivide;
    procedure TestDivideByZero;
    procedure TestAverage;
  end;

implementation

procedure TArithmeticTests.SetUp;
begin
  FCalc := TCalculator.Create;
end;

procedure TArithmeticTests.TearDown;
begin
  FCalc.Free;
end;

procedure TArithmeticTests.TestAdd;
begin
  AssertEquals('2 + 3', 5, FCalc.Add(2, 3));
end;

procedure TArithmeticTests.TestSubtract;
begin
  AssertEquals('7 - 10', -3, FCalc.Subtract(7, 10));
end;

procedure TArithmeticTests.TestMultiply;
begin
  AssertEquals('6 * 7', 42, FCalc.Multiply(6, 7));
end;

procedure TArithmeticTests.TestDivide;
begin
  AssertEquals('42 div 5', 8, FCalc.Divide(42, 5));
end;

procedure TArithmeticTests.TestDivideByZero;
begin
  try
    FCalc.Divide(1, 0);
    Fail('dividing by zero raised nothing');
  except
    on E: ECalculatorError do
      AssertEquals('message', 'division by zero', E.Message);
  end;
end;

procedure TArithmeticTests.TestAverage;
begin
  AssertEquals('average of 1, 2 and 2', 2, FCalc.Average([1, 2, 2]));
end;

initialization
  RegisterTest(TArithmeticTests);
end.

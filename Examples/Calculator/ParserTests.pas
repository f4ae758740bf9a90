{ The evaluator of TCalculator: sums pass, a product raises (the evaluator knows no "*"), and parentheses
  are skipped until the evaluator supports them. }
unit ParserTests;

{$H+}

interface

uses
  fpcunit, testregistry, Calculator;

type
  TParserTests = class(TTestCase)
  private
    FCalc: TCalculator;
  protected
    procedure SetUp; override;
    procedure TearDown; override;
  published
    procedure TestEvaluateSum;
    procedure TestEvaluateProduct;
    procedure TestEvaluateParentheses;
  end;

implementation

procedure TParserTests.SetUp;
begin
  FCalc := TCalculator.Create;
end;

procedure TParserTests.TearDown;
begin
  FCalc.Free;
end;

procedure TParserTests.TestEvaluateSum;
begin
  AssertEquals('12+3-4', 11, FCalc.Evaluate('12+3-4'));
end;

procedure TParserTests.TestEvaluateProduct;
begin
  AssertEquals('2*3', 6, FCalc.Evaluate('2*3'));
end;

procedure TParserTests.TestEvaluateParentheses;
begin
  Ignore('parentheses are not supported yet');
  AssertEquals('(1+2)-3', 0, FCalc.Evaluate('(1+2)-3'));
end;

initialization
  RegisterTest(TParserTests);
end.

program CalculatorTests;

{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  QuorvexClient, ArithmeticTests, ParserTests, AbortTests;

begin
  ExitCode := RunRegisteredTests;
end.

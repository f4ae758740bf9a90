program Hello;

{ Prints the language mode it was compiled in and texts from a unit of the search path and one of the library
  path; the defines of the configuration decide how it ends. }

uses
  Helper, Greeting;

begin
  {$IFDEF FPC_DELPHI}
  WriteLn('mode delphi');
  {$ENDIF}
  {$IFDEF FPC_OBJFPC}
  WriteLn('mode objfpc');
  {$ENDIF}
  WriteLn(GreetingText, ' ', HelperText);
  {$IFDEF EXIT3}
  Halt(3);
  {$ENDIF}
  {$IFDEF ABORT}
  AbortHere;
  {$ENDIF}
  {$IFDEF HANG}
  HangHere;
  {$ENDIF}
end.

{ A test that ends the whole test process, as a failed assertion in native code does (abort, SIGABRT): no
  exception, no result, the process is gone. It does so only when the program is built with the define
  CALC_ABORT_TEST, which the Test configuration sets; otherwise it is skipped. Registered last, so that
  every other test has reported when it strikes. }
unit AbortTests;

{$H+}

interface

uses
  fpcunit, testregistry;

type
  TAbortTests = class(TTestCase)
  published
    procedure TestAbortProcess;
  end;

implementation

{$IFDEF CALC_ABORT_TEST}{$IFDEF UNIX}
uses
  BaseUnix;
{$ENDIF}{$ENDIF}

procedure TAbortTests.TestAbortProcess;
begin
{$IFDEF CALC_ABORT_TEST}
{$IFDEF UNIX}
  fpKill(fpGetPid, SIGABRT);
{$ELSE}
  Halt(3);
{$ENDIF}
{$ELSE}
  Ignore('aborts the process only when built with CALC_ABORT_TEST (the Test configuration)');
{$ENDIF}
end;

initialization
  RegisterTest(TAbortTests);
end.

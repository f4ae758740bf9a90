{ Sample test program: runs the registered fpcunit tests and reports them to the listener whose
  address QuorvexSettings.ini gives. See QuorvexClient for the command line and the exit codes. }
program QuorvexSample;

{$mode objfpc}{$H+}

uses
  QuorvexClient, SampleTests;

begin
  ExitCode := RunRegisteredTests;
end.

{ Outcomes that the reporter unit must get across intact: a message that is no valid UTF-8, and a one-time set-up
  that fails before its tests run. }
program ReporterEdges;

uses
  QuorvexClient, EdgeTests;

begin
  ExitCode := RunRegisteredTests;
end.

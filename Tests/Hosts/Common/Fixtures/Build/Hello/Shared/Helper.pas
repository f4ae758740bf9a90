unit Helper;

interface

function HelperText: string;
procedure AbortHere;
procedure HangHere;

implementation

uses
  BaseUnix, SysUtils;

function HelperText: string;
begin
  {$IFDEF LOUD}
  Result := 'FROM THE SEARCH PATH';
  {$ELSE}
  Result := 'from the search path';
  {$ENDIF}
end;

procedure AbortHere;
begin
  { What a failed assertion in native code does: the process ends with SIGABRT. }
  FpKill(FpGetpid, SIGABRT);
end;

procedure HangHere;
begin
  Sleep(120000);
end;

end.

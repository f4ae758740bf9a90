program Prog;

{$APPTYPE CONSOLE}

uses
  System.SysUtils,
  Constructs in 'Constructs.pas';

procedure Run;
begin
  Writeln('run');
end;

begin
  Run;
end.

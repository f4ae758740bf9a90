program Broken;

var
  Count: Integer;

begin
  WriteLn(Count);
  WriteLn(Undefined1);
end.

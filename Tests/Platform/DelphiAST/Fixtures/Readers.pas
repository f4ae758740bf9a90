unit Readers;                         // =>
{ A line with a "=>" comment is a cursor line, and the name after the arrow is its test (none when nothing follows).
  The routine of readers.inc spans lines 2 to 27 of its own file; none of those is a line of this unit. }
interface                             // =>

type
  TReaders = class
    procedure ReadAll;                // => TReaders.ReadAll
  end;

  TMyReaders = class(TReaders)
  published
    procedure TestOwn;                // => TMyReaders.TestOwn
  end;

implementation                        // =>

{$I readers.inc}                      // =>
                                      // =>
procedure TMyReaders.TestOwn;         // => TMyReaders.TestOwn
var
  I: Integer;                         // => TMyReaders.TestOwn
begin
  I := 0;                             // => TMyReaders.TestOwn
  ReadAll;
end;                                  // => TMyReaders.TestOwn
                                      // =>
end.                                  // =>

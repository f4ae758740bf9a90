unit ObjFpc;

{$mode objfpc}{$H+}
{$macro on}
{$define extdecl:=cdecl}

interface

type
  generic TList<T> = class
  private
    FItems: array of T;
  public
    procedure Add(const Item: T);
    function Count: SizeInt; inline;
  end;
  TIntList = specialize TList<Integer>;

  TVec = record
    X, Y: Double;
  end;

operator + (const A, B: TVec) R: TVec;
function CFunc(A: Integer): Integer; extdecl; external 'c' name 'abs';
procedure Aliased; [public, alias: 'FPC_ALIASED'];

implementation

{ a { nested } comment }

procedure TList.Add(const Item: T);
begin
  SetLength(FItems, Length(FItems) + 1);
  FItems[High(FItems)] := Item;
end;

function TList.Count: SizeInt;
begin
  Result := Length(FItems);
end;

operator + (const A, B: TVec) R: TVec;
begin
  R.X := A.X + B.X;
  R.Y := A.Y + B.Y;
end;

procedure Aliased; [public, alias: 'FPC_ALIASED'];
begin
end;

end.

unit Constructs;

{$SCOPEDENUMS ON}
{$I Settings.inc}

interface

uses
  System.SysUtils, System.Generics.Collections;

type
  TColor = (Red, Green = 5, Blue);
  TSmall = 0..9;
  TProc1 = procedure(X: Integer) of object; stdcall;
  TFunc1 = reference to function(const S: string): Boolean;
  PNode = ^TNode;
  TNode = record
    Value: Integer;
    Next: PNode;
  end;
  TVariant = packed record
    Tag: Byte;
    case Kind: Integer of
      0: (I: Integer);
      1: (D: Double; case Boolean of True: (B: Byte); False: (W: Word));
  end;
  TPoint = record
  private
    FX, FY: Integer;
  public
    class operator Add(const A, B: TPoint): TPoint;
    function Length: Double; inline;
    property X: Integer read FX write FX;
  end;

  IShape = interface(IInterface)
    ['{6A2E4B8C-1D3F-4E5A-9B7C-0D1E2F3A4B5C}']
    function Area: Double;
  end;
  IDispShape = dispinterface
    ['{6A2E4B8C-1D3F-4E5A-9B7C-0D1E2F3A4B5D}']
    property Name: WideString dispid 1;
  end;

  TForward = class;

  [ComponentPlatforms($FFFF)]
  TBase<T: class, constructor> = class abstract(TInterfacedObject, IShape)
  strict private
    FItems: TList<T>;
    class var FCount: Integer;
  protected
    function Area: Double; virtual; abstract;
  public
    type
      TInner = class
      public
        procedure InnerMethod;
      end;
    const Limit = 10;
    constructor Create; overload;
    destructor Destroy; override;
    procedure Handle(var Msg: TMessage); message 1024;
    class function Make<U>(const A: U): T; static;
    property Items[Index: Integer]: T read GetItem; default;
    class property Count: Integer read FCount;
  end;

  TForward = class(TBase<TObject>)
  published
    procedure Published1;
  end;

  TStrHelper = record helper for string
    function Twice: string;
  end;

  TOldObject = object
    X: Integer;
    procedure Move; virtual;
  end;

function Triple(const S: string): string; forward;
procedure ExternalProc; stdcall; external 'kernel32.dll' name 'Sleep' delayed;

var
  GlobalA, GlobalB: Integer;
  GlobalC: array[0..2] of string = ('a', 'b', 'c');

resourcestring
  SHello = 'Hello ''world''';

implementation

const
  CrLf = #13#10;
  Multi = '''
    first line
    second line
    ''';

constructor TBase<T>.Create;
begin
  inherited Create;
end;

destructor TBase<T>.Destroy;
begin
  inherited;
end;

procedure TBase<T>.Handle(var Msg: TMessage);
label
  Again;
var
  I: Integer;

  procedure Nested;
    function Deeper: Integer;
    begin
      Result := 1;
    end;
  begin
    Deeper;
  end;

begin
Again:
  for var J := 0 to 2 do
    Inc(I);
  case I of
    1: Nested;
  else
    goto Again;
  end;
  try
    TThread.Queue(nil, procedure
      begin
        Nested;
      end);
  except
    on E: Exception do
      raise;
  end;
  try
  finally
  end;
end;

class function TBase<T>.Make<U>(const A: U): T;
begin
  Result := nil;
end;

procedure TBase<T>.TInner.InnerMethod;
asm
  MOV EAX, 1 // end
  @@Label: DB 'x', "y"
end;

procedure TForward.Published1;
begin
  with Self do begin end;
  repeat until True;
  while False do ;
end;

function Triple(const S: string): string;
begin
  Result := S + S + S;
end;

class operator TPoint.Add(const A, B: TPoint): TPoint;
begin
  Result.FX := A.FX + B.FX;
end;

function TPoint.Length: Double;
begin
  Result := Sqrt(FX * FX + FY * FY);
end;

function TStrHelper.Twice: string;
begin
  Result := Self + Self;
end;

procedure TOldObject.Move;
begin
end;

initialization
  GlobalA := 1;
finalization
  GlobalA := 0;
end.

unit DelphiIsms platform;

{$IFDEF CONDITIONALEXPRESSIONS}
  {$IF CompilerVersion >= 24.0} {$LEGACYIFEND ON} {$IFEND}
  {$IF Declared(System.TBytes) and (SizeOf(Char) = 2)}
    {$DEFINE HAS_TBYTES}
  {$IFEND}
{$ENDIF}
{$WARN SYMBOL_PLATFORM OFF}
{$A8,B-,C+,D+,E-,F-,G+,H+,I+,J-,K-,L+,M-,N+,O+,P+,Q-,R-,S-,T-,U-,V+,W-,X+,Y+,Z1}
{$MINENUMSIZE 4}
{$RTTI EXPLICIT METHODS([vcPublic, vcPublished]) PROPERTIES([vcPublished])}
{$REGION 'Types'}

interface

uses
  Winapi.Windows, Winapi.Messages {$IFDEF HAS_TBYTES}, System.SysUtils{$ENDIF}, System.Classes;

const
  WM_MINE = WM_USER + 1;
  Names: array[Boolean] of string = ('no', 'yes');
  Table: array[0..1] of record A: Integer; B: string end = ((A: 1; B: 'x'), (A: 2; B: 'y'));
  Mask = %1010_1010;
  Big = 1_000_000;

type
  TFooClass = class of TFoo;
  TNotify = procedure(Sender: TObject) of object;
  TFunc<T> = reference to function: T;
  TArr<T> = array of T;
  TChars = set of AnsiChar;
  TSmall = type Integer;
  TFixed = string[20];
  TRaw = type AnsiString(1252);
  TSub = Low(Integer)..High(Integer);

  IFoo = interface
    ['{11111111-2222-3333-4444-555555555555}']
    function GetValue: Integer; safecall;
    property Value: Integer read GetValue;
  end;

  TFoo = class sealed(TInterfacedObject, IFoo)
  private
    [Weak] FOwner: TObject;
    FOnChange: TNotify;
    FProc: procedure(X: Integer) of object;
    FValue: Integer;
    function GetValue: Integer; safecall;
    procedure WMMine(var Msg: TMessage); message WM_MINE;
  protected
    class constructor Create;
    class destructor Destroy;
  public
    constructor Create(AOwner: TObject); overload; virtual;
    function Cast<T: class>(O: TObject): T;
    function GetEnumerator: TEnumerator<Integer>; reintroduce;
    procedure Old; deprecated 'use New';
    procedure Attr([Ref] const X: Integer; const A: array of const);
    class function Make: TFoo; static; inline;
    property Value: Integer index 1 read FValue write FValue stored False default 0;
    property Items[const Key: string]: Integer read GetValue; default;
  published
    property OnChange: TNotify read FOnChange write FOnChange;
  end;

  TRec<T: record> = record
  strict private
    class var FCount: Integer;
  public
    const Zero = 0;
    type TInner = (iA, iB);
    var Data: T;
    class operator Equal(const A, B: TRec<T>): Boolean;
    class function Create: TRec<T>; static;
  end;

  TFooHelper = class helper(TObjectHelper) for TFoo
    function Twice: Integer;
  end;

  EMine = class(Exception);
  ENext = class(EMine)
  end;

{$ENDREGION}

function Api(H: THandle): BOOL; stdcall; external 'user32.dll' name 'ApiW'; {$EXTERNALSYM Api}
procedure Over(A: Integer); overload;
procedure Over(const A: string); overload;

implementation

{$R *.dfm}

uses
  System.Math;

var
  Lock: TRTLCriticalSection;

function TFoo.GetValue: Integer;
begin
  Result := FValue;
end;

procedure TFoo.WMMine(var Msg: TMessage);
begin
  inherited;
end;

class constructor TFoo.Create;
begin
end;

class destructor TFoo.Destroy;
begin
end;

constructor TFoo.Create(AOwner: TObject);
begin
  inherited Create;
  FOwner := AOwner;
end;

function TFoo.Cast<T>(O: TObject): T;
begin
  Result := O as T;
end;

function TFoo.GetEnumerator: TEnumerator<Integer>;
begin
  Result := nil;
end;

procedure TFoo.Old;
begin
end;

procedure TFoo.Attr(const X: Integer; const A: array of const);
var
  I: Integer;
begin
  for I := Low(A) to High(A) do
    case A[I].VType of
      vtInteger: Inc(FValue, A[I].VInteger);
      vtUnicodeString, vtAnsiString:
        begin
          FValue := 0;
        end;
    else
      raise EMine.CreateFmt('bad %d', [I]);
    end;
  with TStringList.Create do
  try
    Add('x');
  finally
    Free;
  end;
end;

class function TFoo.Make: TFoo;
begin
  Result := TFoo.Create(nil);
end;

class operator TRec<T>.Equal(const A, B: TRec<T>): Boolean;
begin
  Result := CompareMem(@A, @B, SizeOf(T));
end;

class function TRec<T>.Create: TRec<T>;
begin
  Result := Default(TRec<T>);
end;

function TFooHelper.Twice: Integer;
begin
  Result := Value * 2;
end;

procedure Over(A: Integer);
{$IFDEF CPUX64}
asm
  .NOFRAME
  MOV RAX, RCX
@@end:
  RET
end;
{$ELSE}
begin
end;
{$ENDIF}

procedure Over(const A: string);
var
  P: TProc;
begin
  P := procedure
    begin
      var S := A + '''' + #13#10;
      if S.IsEmpty then Exit;
    end;
  P();
end;

initialization
  InitializeCriticalSection(Lock);
finalization
  DeleteCriticalSection(Lock);
end.

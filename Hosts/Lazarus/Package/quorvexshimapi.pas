{ The shim's C interface (Hosts/Lazarus/Shim/QuorvexShim.h) for Pascal: its records, and the entries loaded
  from the library at run time, so that the IDE builds and starts without it and says why when it is missing.

  Every call into the shim goes through the wrappers below, which mask the floating-point exceptions for the
  time of the call: Free Pascal unmasks invalid operations, and a NaN computed in C++ would raise here. The
  shim's callbacks run Pascal code with the IDE's own mask back in place. }
unit QuorvexShimApi;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, DynLibs, Math;

const
  QX_SHIM_VERSION = 1;
  QX_OK = 0;

  QX_KIND_OTHER = 0;
  QX_KIND_FORM = 1;
  QX_KIND_PANEL = 2;
  QX_KIND_LABEL = 3;
  QX_KIND_EDIT = 4;
  QX_KIND_CHECKBOX = 5;
  QX_KIND_BUTTON = 6;
  QX_KIND_TOOLBAR = 7;
  QX_KIND_TOOLBUTTON = 8;
  QX_KIND_TREE = 9;
  QX_KIND_PROGRESSBAR = 10;
  QX_KIND_IMAGE = 11;
  QX_KIND_UPDOWN = 12;
  QX_KIND_TRACKBAR = 13;

type
  PQxShim = Pointer;
  TQxControl = QWord;

  TQxRunProject = function(Context: Pointer; Debug: Int32; BuildMode: PChar): Int32; cdecl;
  TQxOpenFileAt = procedure(Context: Pointer; FileName: PChar; Line, Column: Int32); cdecl;
  TQxMessageBox = function(Context: Pointer; Text: PChar; Kind, Buttons: Int32): Int32; cdecl;
  TQxShowWindow = procedure(Context: Pointer; FormName: PChar; Visible: Int32); cdecl;
  TQxLog = procedure(Context: Pointer; Text: PChar); cdecl;
  TQxMacroValue = function(Context: Pointer; Name: PChar; Buffer: PChar; Size: Int32): Int32; cdecl;
  TQxProjectOption = function(Context: Pointer; ProjectFile, BuildMode, Name: PChar; Buffer: PChar;
    Size: Int32): Int32; cdecl;
  TQxSetProjectOption = function(Context: Pointer; ProjectFile, BuildMode, Name, Value: PChar): Int32; cdecl;

  TQxHostCallbacks = record
    Size: UInt32;
    Context: Pointer;
    RunProject: TQxRunProject;
    OpenFileAt: TQxOpenFileAt;
    MessageBox: TQxMessageBox;
    ShowWindow: TQxShowWindow;
    Log: TQxLog;
    MacroValue: TQxMacroValue;
    ProjectOption: TQxProjectOption;
    SetProjectOption: TQxSetProjectOption;
  end;

  TQxMenuItemInfo = record
    Size: UInt32;
    Caption: PChar;
    Enabled, Checked: Int32;
  end;

  TQxControlInfo = record
    Size: UInt32;
    Kind: Int32;
    Name, Text, Hint: PChar;
    Left, Top, Width, Height: Int32;
    Visible, Enabled, Checked, Value: Int32;
    ChildCount: Int32;
    Picture: PChar;
    MenuCount: Int32;
  end;

  TQxTreeRow = record
    Size: UInt32;
    Level, HasChildren, Expanded, CheckState, Selected, ImageIndex: Int32;
    Text: PChar;
    Picture: PChar;
  end;

  EQuorvexShim = class(Exception);

  { The loaded shim with one plug-in. Methods raise EQuorvexShim with the shim's reason when an entry fails. }
  TQuorvexShim = class
  private
    FLib: TLibHandle;
    FShim: PQxShim;
    function Sym(const Name: string): Pointer;
    procedure Check(Status: Int32; const What: string);
  public
    constructor Create(const LibraryPath, PluginPath: string; const Callbacks: TQxHostCallbacks);
    destructor Destroy; override;

    procedure Pump(BudgetMs: Integer);
    function Generation: QWord;
    procedure ProjectOpened(const ProjectFile: string);
    procedure BuildModeChanged(const Mode: string);
    function BeforeCompile: Boolean; // True: cancelled
    procedure AfterCompile(Succeeded: Boolean);
    procedure ProgramBuilt(const ExeName: string);
    procedure DebugSession(Running: Boolean);
    procedure EditorChanged(const FileName, Text: string);
    procedure EditorSaved(const FileName: string);
    procedure EditorCursor(const FileName: string; Line, Column: Integer);
    procedure UserInput;

    function MenuCount(const Menu: string): Integer;
    function MenuCaption(const Menu: string; Index: Integer): string;
    procedure MenuClick(const Menu: string; Index: Integer);
    function ProjectMenuCount: Integer;
    function ProjectMenuInfo(Index: Integer; out Info: TQxMenuItemInfo): Boolean;
    procedure ProjectMenuClick(Index: Integer);

    function Form(const Name: string): TQxControl;
    function ControlInfo(Control: TQxControl; out Info: TQxControlInfo): Boolean;
    function ControlChild(Control: TQxControl; Index: Integer): TQxControl;
    procedure ControlClick(Control: TQxControl);
    procedure ControlSetText(Control: TQxControl; const Text: string);
    procedure ControlSetChecked(Control: TQxControl; Checked: Boolean);
    procedure ControlSetSize(Control: TQxControl; Width, Height: Integer);
    function TreeRowCount(Tree: TQxControl): Integer;
    function TreeRow(Tree: TQxControl; Row: Integer; out Info: TQxTreeRow): Boolean;
    procedure TreeSelect(Tree: TQxControl; Row: Integer);
    procedure TreeDoubleClick(Tree: TQxControl; Row: Integer);
    procedure TreeSetExpanded(Tree: TQxControl; Row: Integer; Expanded: Boolean);
    procedure TreeClickCheck(Tree: TQxControl; Row: Integer);
    function ControlMenuOpen(Button: TQxControl): Integer;
    function ControlMenuInfo(Button: TQxControl; Index: Integer; out Info: TQxMenuItemInfo): Boolean;
    procedure ControlMenuClick(Button: TQxControl; Index: Integer);

    function OptionsCount: Integer;
    function OptionsCaption(Page: Integer): string;
    function OptionsOpen(Page: Integer): TQxControl;
    function OptionsValidate(Page: Integer): Boolean;
    procedure OptionsClose(Page: Integer; Accepted: Boolean);

    function Describe(const What: string): string;
  end;

{ Inside a callback from the shim: the IDE's floating-point mask, as outside any call. }
procedure EnterPascal(out Saved: TFPUExceptionMask);
procedure LeavePascal(const Saved: TFPUExceptionMask);

implementation

const
  AllMasked: TFPUExceptionMask = [exInvalidOp, exDenormalized, exZeroDivide, exOverflow, exUnderflow, exPrecision];

var
  // The mask the IDE had when the outermost call into the shim began.
  PascalMask: TFPUExceptionMask;
  CallDepth: Integer = 0;

type
  TCreate = function(Version: Int32; Callbacks: Pointer; PluginPath: PChar): PQxShim; cdecl;
  TCreateError = function: PChar; cdecl;
  TDestroy = procedure(Shim: PQxShim); cdecl;
  TLastError = function(Shim: PQxShim): PChar; cdecl;
  TShimInt = function(Shim: PQxShim; A: Int32): Int32; cdecl;
  TShimPCharInt = function(Shim: PQxShim; A: PChar): Int32; cdecl;
  TShimGen = function(Shim: PQxShim): QWord; cdecl;
  TShimPInt = function(Shim: PQxShim; A: PInt32): Int32; cdecl;
  TShimPCharPChar = function(Shim: PQxShim; A, B: PChar): Int32; cdecl;
  TShimPCharIntInt = function(Shim: PQxShim; A: PChar; B, C: Int32): Int32; cdecl;
  TShimPCharIdxInt = function(Shim: PQxShim; A: PChar; B: Int32): Int32; cdecl;
  TShimVoid = function(Shim: PQxShim): Int32; cdecl;
  TShimPCharIdx = function(Shim: PQxShim; A: PChar; B: Int32): PChar; cdecl;
  TShimForm = function(Shim: PQxShim; A: PChar): TQxControl; cdecl;
  TShimInfo = function(Shim: PQxShim; C: TQxControl; Info: Pointer): Int32; cdecl;
  TShimChild = function(Shim: PQxShim; C: TQxControl; I: Int32): TQxControl; cdecl;
  TShimCtl = function(Shim: PQxShim; C: TQxControl): Int32; cdecl;
  TShimCtlText = function(Shim: PQxShim; C: TQxControl; T: PChar): Int32; cdecl;
  TShimCtlInt = function(Shim: PQxShim; C: TQxControl; I: Int32): Int32; cdecl;
  TShimCtlIntInt = function(Shim: PQxShim; C: TQxControl; I, J: Int32): Int32; cdecl;
  TShimRow = function(Shim: PQxShim; C: TQxControl; I: Int32; Info: Pointer): Int32; cdecl;
  TShimIdxText = function(Shim: PQxShim; I: Int32): PChar; cdecl;
  TShimIdxCtl = function(Shim: PQxShim; I: Int32): TQxControl; cdecl;
  TShimIdxInt = function(Shim: PQxShim; I, J: Int32): Int32; cdecl;
  TShimText = function(Shim: PQxShim; A: PChar): PChar; cdecl;
  TShimIdxInfo = function(Shim: PQxShim; I: Int32; Info: Pointer): Int32; cdecl;

procedure Enter;
begin
  if CallDepth = 0 then
    PascalMask := GetExceptionMask;
  Inc(CallDepth);
  SetExceptionMask(AllMasked);
end;

procedure Leave;
begin
  Dec(CallDepth);
  if CallDepth = 0 then
    SetExceptionMask(PascalMask);
end;

procedure EnterPascal(out Saved: TFPUExceptionMask);
begin
  Saved := GetExceptionMask;
  if CallDepth > 0 then
    SetExceptionMask(PascalMask);
end;

procedure LeavePascal(const Saved: TFPUExceptionMask);
begin
  SetExceptionMask(Saved);
end;

function S(const Text: string): PChar;
begin
  Result := PChar(Text);
end;

{ TQuorvexShim }

constructor TQuorvexShim.Create(const LibraryPath, PluginPath: string; const Callbacks: TQxHostCallbacks);
var
  Cb: TQxHostCallbacks;
begin
  inherited Create;
  FLib := LoadLibrary(LibraryPath);
  if FLib = NilHandle then
    raise EQuorvexShim.CreateFmt('Cannot load the Quorvex shim "%s": %s', [LibraryPath, GetLoadErrorStr]);
  Cb := Callbacks;
  Cb.Size := SizeOf(Cb);
  Enter;
  try
    FShim := TCreate(Sym('qx_shim_create'))(QX_SHIM_VERSION, @Cb, S(PluginPath));
    if FShim = nil then
      raise EQuorvexShim.Create('The Quorvex shim did not start: ' + StrPas(TCreateError(Sym('qx_create_error'))()));
  finally
    Leave;
  end;
end;

destructor TQuorvexShim.Destroy;
begin
  if FShim <> nil then
  begin
    Enter;
    try
      TDestroy(Sym('qx_shim_destroy'))(FShim);
    finally
      Leave;
    end;
  end;
  // The library stays loaded: the plug-in's code may still be on a stack that unwinds through it.
  inherited Destroy;
end;

function TQuorvexShim.Sym(const Name: string): Pointer;
begin
  Result := GetProcedureAddress(FLib, Name);
  if Result = nil then
    raise EQuorvexShim.CreateFmt('The Quorvex shim lacks the entry %s', [Name]);
end;

procedure TQuorvexShim.Check(Status: Int32; const What: string);
begin
  if Status <> QX_OK then
    raise EQuorvexShim.CreateFmt('%s: %s', [What, StrPas(TLastError(Sym('qx_last_error'))(FShim))]);
end;

procedure TQuorvexShim.Pump(BudgetMs: Integer);
begin
  Enter;
  try
    Check(TShimInt(Sym('qx_pump'))(FShim, BudgetMs), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.Generation: QWord;
begin
  Enter;
  try
    Result := TShimGen(Sym('qx_generation'))(FShim);
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ProjectOpened(const ProjectFile: string);
begin
  Enter;
  try
    Check(TShimPCharInt(Sym('qx_project_opened'))(FShim, S(ProjectFile)), 'Quorvex cannot read the project');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.BuildModeChanged(const Mode: string);
begin
  Enter;
  try
    Check(TShimPCharInt(Sym('qx_build_mode_changed'))(FShim, S(Mode)), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.BeforeCompile: Boolean;
var
  Cancel: Int32;
begin
  Cancel := 0;
  Enter;
  try
    Check(TShimPInt(Sym('qx_before_compile'))(FShim, @Cancel), 'Quorvex');
  finally
    Leave;
  end;
  Result := Cancel <> 0;
end;

procedure TQuorvexShim.AfterCompile(Succeeded: Boolean);
begin
  Enter;
  try
    Check(TShimInt(Sym('qx_after_compile'))(FShim, Ord(Succeeded)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ProgramBuilt(const ExeName: string);
begin
  Enter;
  try
    Check(TShimPCharInt(Sym('qx_program_built'))(FShim, S(ExeName)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.DebugSession(Running: Boolean);
begin
  Enter;
  try
    Check(TShimInt(Sym('qx_debug_session'))(FShim, Ord(Running)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.EditorChanged(const FileName, Text: string);
begin
  Enter;
  try
    Check(TShimPCharPChar(Sym('qx_editor_changed'))(FShim, S(FileName), S(Text)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.EditorSaved(const FileName: string);
begin
  Enter;
  try
    Check(TShimPCharInt(Sym('qx_editor_saved'))(FShim, S(FileName)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.EditorCursor(const FileName: string; Line, Column: Integer);
begin
  Enter;
  try
    Check(TShimPCharIntInt(Sym('qx_editor_cursor'))(FShim, S(FileName), Line, Column), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.UserInput;
begin
  Enter;
  try
    Check(TShimVoid(Sym('qx_user_input'))(FShim), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.MenuCount(const Menu: string): Integer;
begin
  Enter;
  try
    Result := TShimPCharInt(Sym('qx_menu_count'))(FShim, S(Menu));
  finally
    Leave;
  end;
end;

function TQuorvexShim.MenuCaption(const Menu: string; Index: Integer): string;
begin
  Enter;
  try
    Result := StrPas(TShimPCharIdx(Sym('qx_menu_caption'))(FShim, S(Menu), Index));
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.MenuClick(const Menu: string; Index: Integer);
begin
  Enter;
  try
    Check(TShimPCharIdxInt(Sym('qx_menu_click'))(FShim, S(Menu), Index), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.ProjectMenuCount: Integer;
begin
  Enter;
  try
    Result := TShimVoid(Sym('qx_project_menu_count'))(FShim);
  finally
    Leave;
  end;
end;

function TQuorvexShim.ProjectMenuInfo(Index: Integer; out Info: TQxMenuItemInfo): Boolean;
begin
  Info := Default(TQxMenuItemInfo);
  Info.Size := SizeOf(Info);
  Enter;
  try
    Result := TShimIdxInfo(Sym('qx_project_menu_info'))(FShim, Index, @Info) = QX_OK;
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ProjectMenuClick(Index: Integer);
begin
  Enter;
  try
    Check(TShimInt(Sym('qx_project_menu_click'))(FShim, Index), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.Form(const Name: string): TQxControl;
begin
  Enter;
  try
    Result := TShimForm(Sym('qx_form'))(FShim, S(Name));
  finally
    Leave;
  end;
end;

function TQuorvexShim.ControlInfo(Control: TQxControl; out Info: TQxControlInfo): Boolean;
begin
  Info := Default(TQxControlInfo);
  Info.Size := SizeOf(Info);
  Enter;
  try
    Result := TShimInfo(Sym('qx_control_info'))(FShim, Control, @Info) = QX_OK;
  finally
    Leave;
  end;
end;

function TQuorvexShim.ControlChild(Control: TQxControl; Index: Integer): TQxControl;
begin
  Enter;
  try
    Result := TShimChild(Sym('qx_control_child'))(FShim, Control, Index);
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ControlClick(Control: TQxControl);
begin
  Enter;
  try
    Check(TShimCtl(Sym('qx_control_click'))(FShim, Control), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ControlSetText(Control: TQxControl; const Text: string);
begin
  Enter;
  try
    Check(TShimCtlText(Sym('qx_control_set_text'))(FShim, Control, S(Text)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ControlSetChecked(Control: TQxControl; Checked: Boolean);
begin
  Enter;
  try
    Check(TShimCtlInt(Sym('qx_control_set_checked'))(FShim, Control, Ord(Checked)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ControlSetSize(Control: TQxControl; Width, Height: Integer);
begin
  Enter;
  try
    Check(TShimCtlIntInt(Sym('qx_control_set_size'))(FShim, Control, Width, Height), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.TreeRowCount(Tree: TQxControl): Integer;
begin
  Enter;
  try
    Result := TShimCtl(Sym('qx_tree_row_count'))(FShim, Tree);
  finally
    Leave;
  end;
end;

function TQuorvexShim.TreeRow(Tree: TQxControl; Row: Integer; out Info: TQxTreeRow): Boolean;
begin
  Info := Default(TQxTreeRow);
  Info.Size := SizeOf(Info);
  Enter;
  try
    Result := TShimRow(Sym('qx_tree_row'))(FShim, Tree, Row, @Info) = QX_OK;
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.TreeSelect(Tree: TQxControl; Row: Integer);
begin
  Enter;
  try
    Check(TShimCtlInt(Sym('qx_tree_select'))(FShim, Tree, Row), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.TreeDoubleClick(Tree: TQxControl; Row: Integer);
begin
  Enter;
  try
    Check(TShimCtlInt(Sym('qx_tree_double_click'))(FShim, Tree, Row), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.TreeSetExpanded(Tree: TQxControl; Row: Integer; Expanded: Boolean);
begin
  Enter;
  try
    Check(TShimCtlIntInt(Sym('qx_tree_set_expanded'))(FShim, Tree, Row, Ord(Expanded)), 'Quorvex');
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.TreeClickCheck(Tree: TQxControl; Row: Integer);
begin
  Enter;
  try
    Check(TShimCtlInt(Sym('qx_tree_click_check'))(FShim, Tree, Row), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.ControlMenuOpen(Button: TQxControl): Integer;
begin
  Enter;
  try
    Result := TShimCtl(Sym('qx_control_menu_open'))(FShim, Button);
  finally
    Leave;
  end;
end;

function TQuorvexShim.ControlMenuInfo(Button: TQxControl; Index: Integer; out Info: TQxMenuItemInfo): Boolean;
begin
  Info := Default(TQxMenuItemInfo);
  Info.Size := SizeOf(Info);
  Enter;
  try
    Result := TShimRow(Sym('qx_control_menu_info'))(FShim, Button, Index, @Info) = QX_OK;
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.ControlMenuClick(Button: TQxControl; Index: Integer);
begin
  Enter;
  try
    Check(TShimCtlInt(Sym('qx_control_menu_click'))(FShim, Button, Index), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.OptionsCount: Integer;
begin
  Enter;
  try
    Result := TShimVoid(Sym('qx_options_count'))(FShim);
  finally
    Leave;
  end;
end;

function TQuorvexShim.OptionsCaption(Page: Integer): string;
begin
  Enter;
  try
    Result := StrPas(TShimIdxText(Sym('qx_options_caption'))(FShim, Page));
  finally
    Leave;
  end;
end;

function TQuorvexShim.OptionsOpen(Page: Integer): TQxControl;
begin
  Enter;
  try
    Result := TShimIdxCtl(Sym('qx_options_open'))(FShim, Page);
  finally
    Leave;
  end;
end;

function TQuorvexShim.OptionsValidate(Page: Integer): Boolean;
begin
  Enter;
  try
    Result := TShimInt(Sym('qx_options_validate'))(FShim, Page) = QX_OK;
  finally
    Leave;
  end;
end;

procedure TQuorvexShim.OptionsClose(Page: Integer; Accepted: Boolean);
begin
  Enter;
  try
    Check(TShimIdxInt(Sym('qx_options_close'))(FShim, Page, Ord(Accepted)), 'Quorvex');
  finally
    Leave;
  end;
end;

function TQuorvexShim.Describe(const What: string): string;
begin
  Enter;
  try
    Result := StrPas(TShimText(Sym('qx_describe'))(FShim, S(What)));
  finally
    Leave;
  end;
end;

end.

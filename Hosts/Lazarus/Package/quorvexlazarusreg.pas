{ Quorvex inside the Lazarus IDE: loads the shim (which loads the plug-in), answers its callbacks with the IDE's
  own services, forwards the IDE's events to it, pumps its main loop from a timer, and shows its windows.

  The shim is found through the environment variable QUORVEX_LAZARUS_SHIM, else beside the IDE's executable
  (libquorvex-lazarus.so), else in ~/.local/lib/quorvex. The plug-in is found through QUORVEX_PLUGIN, else the
  shim looks beside itself.

  For tests and tools, QUORVEX_LAZARUS_PROBE names a directory: the package writes what the explorer shows
  (trees.txt), the editor's file and line (editor.txt) and its log (log.txt) there, and carries out the commands
  of the file "command" (see RunProbeCommand). }
unit QuorvexLazarusReg;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, Forms, Controls, ExtCtrls, StdCtrls, ComCtrls, Dialogs, Graphics, LCLIntf, LCLType, Math, FileUtil, LazFileUtils,
  LazIDEIntf, MenuIntf, IDEWindowIntf, IDEOptionsIntf, IDEOptEditorIntf, ProjectIntf, CompOptsIntf, SrcEditorIntf,
  IDEMsgIntf,
  IDEExternToolIntf, MacroIntf, LazLoggerBase, QuorvexShimApi, QuorvexLclView;

procedure Register;

implementation

{$R *.lfm}

const
  ExplorerFormName = 'QuorvexForm';
  IdeWindowName = 'QuorvexExplorer';

type
  { The package's one object: the shim, its timer, the IDE's handlers. }
  TQuorvexLazarus = class(TComponent)
  private
    FShim: TQuorvexShim;
    FTimer: TTimer;
    FWindow: TForm;
    FView: TQuorvexView;
    FRunPending: Boolean;
    FDebugRunning: Boolean;
    FProbeDir: string;
    FLastTrees, FLastEditor: string;
    FProbeStarted: Boolean;
    FMenuItems: array of TIDEMenuCommand;
    FProjectItems: array of TIDEMenuCommand; // the plug-in's items for the project, in the Project menu
    FLastProjectSync: QWord;
    FBuildMode: string;   // the active build mode the shim was last told of
    FModeForRun: Boolean; // the package switched the mode for a run of the plug-in's: not the developer's choice
    FEditorHooked: Boolean;
    FLastSync: QWord;
    procedure TimerTick(Sender: TObject);
    procedure Probe;
    procedure RunProbeCommand(const Line: string);
    procedure ClickRendered(View: TQuorvexView; const Wanted: string);
    procedure OpenOptions(Data: PtrInt);
    function ProjectBuilding(Sender: TObject): TModalResult;
    procedure ProjectBuildingFinished(Sender: TObject; BuildSuccessful: Boolean);
    function ProjectOpened(Sender: TObject; AProject: TLazProject): TModalResult;
    function RunWithoutDebugInit(Sender: TObject; var Handled: Boolean): TModalResult;
    procedure RunFinished(Sender: TObject);
    function SaveEditorFile(Sender: TObject; aFile: TLazProjectFile; SaveStep: TSaveEditorFileStep;
      TargetFilename: string): TModalResult;
    procedure EditorStatus(Sender: TObject);
    procedure MenuClick(Sender: TObject);
    procedure ProjectItemClick(Sender: TObject);
    procedure SyncProjectItems;
    procedure FollowBuildMode;
    procedure WriteProjectState;
    procedure UserInput(Sender: TObject; Msg: Cardinal);
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
    procedure Log(const Text: string);
    procedure ShowExplorer(Visible: Boolean);
    procedure CreateWindow(Sender: TObject; aFormName: string; var AForm: TCustomForm;
      DoDisableAutoSizing: Boolean);
    property Shim: TQuorvexShim read FShim;
  end;

  { The options page: the plug-in's frame drawn inside the IDE's options dialog. }
  TQuorvexOptionsEditor = class(TAbstractIDEOptionsEditor)
  private
    FView: TQuorvexView;
    FOpen: Boolean;
    procedure Closed;
  public
    destructor Destroy; override;
    function Check: Boolean; override;
    function GetTitle: string; override;
    procedure Setup(ADialog: TAbstractOptionsEditorDialog); override;
    procedure ReadSettings(AOptions: TAbstractIDEOptions); override;
    procedure WriteSettings(AOptions: TAbstractIDEOptions); override;
    procedure RestoreSettings(AOptions: TAbstractIDEOptions); override;
    class function SupportedOptionsClass: TAbstractIDEOptionsClass; override;
  end;

var
  Quorvex: TQuorvexLazarus = nil;
  CurrentOptions: TQuorvexOptionsEditor = nil; // the page while the options dialog shows it

{ Callbacks of the shim: the IDE's floating-point mask is back while they run. }

function CbRunProject(Context: Pointer; Debug: Int32; BuildMode: PChar): Int32; cdecl;
var
  Mask: TFPUExceptionMask;
  Project: TLazProject;
  Previous, Mode: string;
begin
  Result := 0;
  EnterPascal(Mask);
  try
    try
      Project := LazarusIDE.ActiveProject;
      if Project = nil then
        Exit;
      Mode := StrPas(BuildMode);
      Previous := Project.ActiveBuildModeID;
      TQuorvexLazarus(Context).FModeForRun := True;
      if (Mode <> '') and not SameText(Mode, Previous) then
        Project.ActiveBuildModeID := Mode;
      try
        if Debug <> 0 then
        begin
          if LazarusIDE.DoRunProject = mrOK then
          begin
            TQuorvexLazarus(Context).FDebugRunning := True;
            TQuorvexLazarus(Context).Shim.DebugSession(True);
            Result := 1;
          end;
        end
        else
        begin
          TQuorvexLazarus(Context).FRunPending := True;
          try
            if LazarusIDE.DoRunProjectWithoutDebug = mrOK then
              Result := 1;
          finally
            TQuorvexLazarus(Context).FRunPending := False;
          end;
        end;
      finally
        if (Mode <> '') and not SameText(Mode, Previous) then
          Project.ActiveBuildModeID := Previous;
        TQuorvexLazarus(Context).FModeForRun := False;
      end;
    except
      on E: Exception do
        TQuorvexLazarus(Context).Log('Quorvex: ' + E.Message);
    end;
  finally
    LeavePascal(Mask);
  end;
end;

procedure CbOpenFileAt(Context: Pointer; FileName: PChar; Line, Column: Int32); cdecl;
var
  Mask: TFPUExceptionMask;
begin
  EnterPascal(Mask);
  try
    try
      LazarusIDE.DoOpenFileAndJumpToPos(StrPas(FileName), Point(Column, Line), Max(1, Line - 5), -1, -1,
        [ofOnlyIfExists, ofRegularFile, ofDoNotLoadResource]);
    except
      on E: Exception do
        TQuorvexLazarus(Context).Log('Quorvex: ' + E.Message);
    end;
  finally
    LeavePascal(Mask);
  end;
end;

function CbMessageBox(Context: Pointer; Text: PChar; Kind, Buttons: Int32): Int32; cdecl;
const
  Types: array[0..3] of TMsgDlgType = (mtWarning, mtError, mtInformation, mtConfirmation);
var
  Mask: TFPUExceptionMask;
  Set_: TMsgDlgButtons;
  Answer: TModalResult;
begin
  EnterPascal(Mask);
  try
    Set_ := [];
    if Buttons and 1 <> 0 then Include(Set_, mbYes);
    if Buttons and 2 <> 0 then Include(Set_, mbNo);
    if Buttons and 4 <> 0 then Include(Set_, mbOK);
    if Buttons and 8 <> 0 then Include(Set_, mbCancel);
    if Set_ = [] then Set_ := [mbOK];
    if (Kind < 0) or (Kind > 3) then Kind := 2;
    Answer := MessageDlg('Quorvex', StrPas(Text), Types[Kind], Set_, 0);
    case Answer of
      mrYes: Result := 1;
      mrNo: Result := 2;
      mrOK: Result := 4;
    else
      Result := 8;
    end;
  finally
    LeavePascal(Mask);
  end;
end;

procedure CbShowWindow(Context: Pointer; FormName: PChar; Visible: Int32); cdecl;
var
  Mask: TFPUExceptionMask;
begin
  EnterPascal(Mask);
  try
    if StrPas(FormName) = ExplorerFormName then
      TQuorvexLazarus(Context).ShowExplorer(Visible <> 0);
  finally
    LeavePascal(Mask);
  end;
end;

procedure CbLog(Context: Pointer; Text: PChar); cdecl;
var
  Mask: TFPUExceptionMask;
begin
  EnterPascal(Mask);
  try
    TQuorvexLazarus(Context).Log(StrPas(Text));
  finally
    LeavePascal(Mask);
  end;
end;

// The project's "$(Name)" macros that the shim does not settle itself, as the IDE substitutes them.
function CbMacroValue(Context: Pointer; Name: PChar; Buffer: PChar; Size: Int32): Int32; cdecl;
var
  Mask: TFPUExceptionMask;
  MacroName, Value: string;
begin
  Result := -1;
  EnterPascal(Mask);
  try
    try
      MacroName := StrPas(Name);
      if (IDEMacros = nil) or not IDEMacros.IsMacro(MacroName) then
        Exit;
      Value := '$(' + MacroName + ')';
      if not IDEMacros.SubstituteMacros(Value) then
        Exit;
      Result := Length(Value);
      if Result < Size then
        Move(PChar(Value)^, Buffer^, Result + 1);
    except
      Result := -1;
    end;
  finally
    LeavePascal(Mask);
  end;
end;

{ The active project's build modes as the IDE holds them; the shim asks for them by the project's file. }

function ModeOptions(ProjectFile, Mode: PChar): TLazCompilerOptions;
var
  Project: TLazProject;
  I: Integer;
begin
  Result := nil;
  if LazarusIDE = nil then
    Exit;
  Project := LazarusIDE.ActiveProject;
  if (Project = nil) or (CompareFilenames(ExpandFileName(Project.ProjectInfoFile),
    ExpandFileName(StrPas(ProjectFile))) <> 0) then
    Exit;
  I := Project.LazBuildModes.IndexOf(StrPas(Mode));
  if I >= 0 then
    Result := Project.LazBuildModes.BuildModes[I].LazCompilerOptions;
end;

function ReadOption(Options: TLazCompilerOptions; const Name: string; out Value: string): Boolean;
begin
  Result := True;
  if Name = 'CustomOptions' then
    Value := Options.CustomOptions
  else if Name = 'Conditionals' then
    Value := Options.Conditionals
  else if Name = 'OtherUnitFiles' then
    Value := Options.OtherUnitFiles
  else if Name = 'IncludeFiles' then
    Value := Options.IncludePath
  else if Name = 'UnitOutputDirectory' then
    Value := Options.UnitOutputDirectory
  else if Name = 'TargetFilename' then
    Value := Options.TargetFilename
  else if Name = 'SyntaxMode' then
    Value := Options.SyntaxMode
  else
    Result := False;
end;

function WriteOption(Options: TLazCompilerOptions; const Name, Value: string): Boolean;
begin
  Result := True;
  if Name = 'CustomOptions' then
    Options.CustomOptions := Value
  else if Name = 'Conditionals' then
    Options.Conditionals := Value
  else if Name = 'OtherUnitFiles' then
    Options.OtherUnitFiles := Value
  else if Name = 'IncludeFiles' then
    Options.IncludePath := Value
  else if Name = 'UnitOutputDirectory' then
    Options.UnitOutputDirectory := Value
  else if Name = 'TargetFilename' then
    Options.TargetFilename := Value
  else if Name = 'SyntaxMode' then
    Options.SyntaxMode := Value
  else
    Result := False;
end;

function CbProjectOption(Context: Pointer; ProjectFile, BuildMode, Name: PChar; Buffer: PChar;
  Size: Int32): Int32; cdecl;
var
  Mask: TFPUExceptionMask;
  Options: TLazCompilerOptions;
  Value: string;
begin
  Result := -1;
  EnterPascal(Mask);
  try
    try
      Options := ModeOptions(ProjectFile, BuildMode);
      if (Options = nil) or not ReadOption(Options, StrPas(Name), Value) then
        Exit;
      Result := Length(Value);
      if Result < Size then
        Move(PChar(Value)^, Buffer^, Result + 1);
    except
      Result := -1;
    end;
  finally
    LeavePascal(Mask);
  end;
end;

function CbSetProjectOption(Context: Pointer; ProjectFile, BuildMode, Name, Value: PChar): Int32; cdecl;
var
  Mask: TFPUExceptionMask;
  Options: TLazCompilerOptions;
begin
  Result := 0;
  EnterPascal(Mask);
  try
    try
      Options := ModeOptions(ProjectFile, BuildMode);
      if (Options <> nil) and WriteOption(Options, StrPas(Name), StrPas(Value)) then
      begin
        LazarusIDE.ActiveProject.Modified := True;
        Result := 1;
      end;
    except
      Result := 0;
    end;
  finally
    LeavePascal(Mask);
  end;
end;

function ShimLibrary: string;
begin
  Result := GetEnvironmentVariable('QUORVEX_LAZARUS_SHIM');
  if Result <> '' then
    Exit;
  Result := AppendPathDelim(ExtractFilePath(ParamStr(0))) + 'libquorvex-lazarus.so';
  if FileExists(Result) then
    Exit;
  Result := ExpandFileName('~/.local/lib/quorvex/libquorvex-lazarus.so');
end;

{ TQuorvexLazarus }

constructor TQuorvexLazarus.Create(AOwner: TComponent);
var
  Callbacks: TQxHostCallbacks;
  I: Integer;
begin
  inherited Create(AOwner);
  FProbeDir := GetEnvironmentVariable('QUORVEX_LAZARUS_PROBE');
  Callbacks := Default(TQxHostCallbacks);
  Callbacks.Size := SizeOf(Callbacks);
  Callbacks.Context := Self; // the shim calls back while it starts, before Create returns
  Callbacks.RunProject := @CbRunProject;
  Callbacks.OpenFileAt := @CbOpenFileAt;
  Callbacks.MessageBox := @CbMessageBox;
  Callbacks.ShowWindow := @CbShowWindow;
  Callbacks.Log := @CbLog;
  Callbacks.MacroValue := @CbMacroValue;
  Callbacks.ProjectOption := @CbProjectOption;
  Callbacks.SetProjectOption := @CbSetProjectOption;
  FShim := TQuorvexShim.Create(ShimLibrary, GetEnvironmentVariable('QUORVEX_PLUGIN'), Callbacks);
  PicturesDirectory := AppendPathDelim(ExtractFilePath(ExpandFileName(ShimLibrary))) + 'Images';

  // What the plug-in put into the View menu becomes the IDE's own View menu commands.
  SetLength(FMenuItems, FShim.MenuCount('ViewsMenu'));
  for I := 0 to High(FMenuItems) do
  begin
    FMenuItems[I] := RegisterIDEMenuCommand(itmViewMainWindows, 'QuorvexViewItem' + IntToStr(I),
      FShim.MenuCaption('ViewsMenu', I), @MenuClick);
    FMenuItems[I].UserTag := PtrUInt(I);
  end;

  IDEWindowCreators.Add(IdeWindowName, nil, @CreateWindow, '250', '120', '+520', '+560');
  LazarusIDE.AddHandlerOnProjectBuilding(@ProjectBuilding);
  LazarusIDE.AddHandlerOnProjectBuildingFinished(@ProjectBuildingFinished);
  LazarusIDE.AddHandlerOnProjectOpened(@ProjectOpened);
  LazarusIDE.AddHandlerOnRunWithoutDebugInit(@RunWithoutDebugInit);
  LazarusIDE.AddHandlerOnRunFinished(@RunFinished);
  LazarusIDE.AddHandlerOnSaveEditorFile(@SaveEditorFile);
  Application.AddOnUserInputHandler(@UserInput);

  FTimer := TTimer.Create(Self);
  FTimer.Interval := 10;
  FTimer.OnTimer := @TimerTick;
  FTimer.Enabled := True;
end;

destructor TQuorvexLazarus.Destroy;
begin
  if FTimer <> nil then
    FTimer.Enabled := False;
  Application.RemoveOnUserInputHandler(@UserInput);
  if LazarusIDE <> nil then
    LazarusIDE.RemoveAllHandlersOfObject(Self);
  if FEditorHooked and (SourceEditorManagerIntf <> nil) then
    SourceEditorManagerIntf.UnRegisterChangeEvent(semEditorStatus, @EditorStatus);
  FreeAndNil(FView);
  FreeAndNil(FShim);
  inherited Destroy;
end;

procedure TQuorvexLazarus.Log(const Text: string);
var
  F: TextFile;
  Lines: TStringList;
  I: Integer;
begin
  // One message per line: the messages window shows a line break as a sign of its own.
  if IDEMessagesWindow <> nil then
  begin
    Lines := TStringList.Create;
    try
      Lines.Text := Text;
      for I := 0 to Lines.Count - 1 do
        if Trim(Lines[I]) <> '' then
          IDEMessagesWindow.AddCustomMessage(mluHint, Lines[I]);
    finally
      Lines.Free;
    end;
  end;
  if FProbeDir <> '' then
  begin
    AssignFile(F, AppendPathDelim(FProbeDir) + 'log.txt');
    if FileExists(AppendPathDelim(FProbeDir) + 'log.txt') then
      Append(F)
    else
      Rewrite(F);
    WriteLn(F, Text);
    CloseFile(F);
  end;
end;

procedure TQuorvexLazarus.CreateWindow(Sender: TObject; aFormName: string; var AForm: TCustomForm;
  DoDisableAutoSizing: Boolean);
begin
  if FWindow = nil then
  begin
    FWindow := TForm.CreateNew(Self);
    FWindow.Name := IdeWindowName;
    FWindow.Caption := 'Quorvex Explorer';
    FWindow.Width := 520;
    FWindow.Height := 560;
    FView := TQuorvexView.Create(Self, FShim, FWindow, ExplorerFormName);
  end;
  AForm := FWindow;
  if DoDisableAutoSizing then
    AForm.DisableAutoSizing;
end;

procedure TQuorvexLazarus.ShowExplorer(Visible: Boolean);
begin
  if Visible then
  begin
    IDEWindowCreators.ShowForm(IdeWindowName, True);
    if FView <> nil then
      FView.Sync(True);
    Log('Quorvex: the explorer is shown');
  end
  else if FWindow <> nil then
    FWindow.Hide;
end;

procedure TQuorvexLazarus.TimerTick(Sender: TObject);
begin
  FTimer.Enabled := False;
  try
    try
      if not FEditorHooked and (SourceEditorManagerIntf <> nil) then
      begin
        SourceEditorManagerIntf.RegisterChangeEvent(semEditorStatus, @EditorStatus);
        FEditorHooked := True;
      end;
      FShim.Pump(8);
      // Drawn again at most every 50 ms: a TTreeView is filled anew each time, and results may stream in fast.
      if (FView <> nil) and FWindow.Visible and (GetTickCount64 - FLastSync >= 50) then
      begin
        FLastSync := GetTickCount64;
        FView.Sync;
      end;
      if CurrentOptions <> nil then
        CurrentOptions.FView.Sync;
      if GetTickCount64 - FLastProjectSync >= 250 then
        SyncProjectItems;
      if FProbeDir <> '' then
        Probe;
    except
      on E: Exception do
        Log('Quorvex: ' + E.Message);
    end;
  finally
    FTimer.Enabled := True;
  end;
end;

procedure TQuorvexLazarus.Probe;
var
  Text, CommandFile: string;
  Commands: TStringList;
  I: Integer;
begin
  if not FProbeStarted then
  begin
    FProbeStarted := True;
    Log(Format('Quorvex: started with %d View menu items', [Length(FMenuItems)]));
  end;
  Text := FShim.Describe('trees');
  if Text <> FLastTrees then
  begin
    FLastTrees := Text;
    with TStringList.Create do
      try
        Text := FLastTrees;
        SaveToFile(AppendPathDelim(FProbeDir) + 'trees.txt');
      finally
        Free;
      end;
  end;
  Text := '';
  if (SourceEditorManagerIntf <> nil) and (SourceEditorManagerIntf.ActiveEditor <> nil) then
    Text := SourceEditorManagerIntf.ActiveEditor.FileName + ':' +
      IntToStr(SourceEditorManagerIntf.ActiveEditor.CursorTextXY.Y);
  if Text <> FLastEditor then
  begin
    FLastEditor := Text;
    with TStringList.Create do
      try
        Add(FLastEditor);
        SaveToFile(AppendPathDelim(FProbeDir) + 'editor.txt');
      finally
        Free;
      end;
  end;
  CommandFile := AppendPathDelim(FProbeDir) + 'command';
  if FileExists(CommandFile) then
  begin
    Commands := TStringList.Create;
    try
      Commands.LoadFromFile(CommandFile);
      DeleteFile(CommandFile);
      for I := 0 to Commands.Count - 1 do
        RunProbeCommand(Trim(Commands[I]));
    finally
      Commands.Free;
    end;
  end;
end;

procedure TQuorvexLazarus.ClickRendered(View: TQuorvexView; const Wanted: string);
var
  Control: TControl;
begin
  Control := nil;
  if View <> nil then
    Control := View.FindRendered(Wanted);
  if Control = nil then
    Log('Quorvex probe: nothing rendered is called ' + Wanted)
  else if Control is TToolButton then
    TToolButton(Control).Click
  else if Control is TButton then
    TButton(Control).Click
  else if Control is TCheckBox then
    TCheckBox(Control).Checked := not TCheckBox(Control).Checked;
end;

procedure TQuorvexLazarus.OpenOptions(Data: PtrInt);
begin
  LazarusIDE.DoOpenIDEOptions(TQuorvexOptionsEditor);
end;

function FindNamed(Root: TControl; const Name: string): TControl;
var
  I: Integer;
begin
  Result := nil;
  if Root = nil then
    Exit;
  if Root.Name = Name then
    Exit(Root);
  if Root is TWinControl then
    for I := 0 to TWinControl(Root).ControlCount - 1 do
    begin
      Result := FindNamed(TWinControl(Root).Controls[I], Name);
      if Result <> nil then
        Exit;
    end;
end;

{ Probe commands, one per line:
    view-menu CAPTION        clicks the IDE's View menu command of that caption
    click NAME-OR-CAPTION    clicks the rendered control of the explorer
    dblclick TREE TEXT       selects the first row of the rendered tree that contains TEXT and double-clicks it
    options                  opens Tools > Options at the Quorvex page
    options-click NAME       clicks the rendered control of the options page
    options-ok, options-cancel   presses the options dialog's button
    options-state            writes the page's check boxes (NAME=0|1) to options.txt
    project-menu CAPTION     clicks the plug-in's item of that caption in the Project menu
    dropdown BUTTON ITEM     opens the rendered button's drop-down menu (BUTTON with "_" for blanks), picks ITEM
                             and writes the menu's items as they are then ("[x] CAPTION") to dropdown.txt
    pictures                 writes what shows a picture (BUTTON=0|1, TREE=rows) to pictures.txt
    project-state            writes the project items' ticks (CAPTION=0|1) and the build modes' custom options
                             (MODE.CustomOptions=...) to project.txt
    screenshot FILE          saves the screen as PNG
    quit                     closes the IDE }
procedure TQuorvexLazarus.RunProbeCommand(const Line: string);
var
  Verb, Rest, TreeName, Wanted: string;
  I, Space: Integer;
  Control: TControl;
  Tree: TTreeView;
  Shot: TPortableNetworkGraphic;
  ScreenDC: HDC;
begin
  Space := Pos(' ', Line + ' ');
  Verb := Copy(Line, 1, Space - 1);
  Rest := Trim(Copy(Line, Space + 1, MaxInt));
  Log('Quorvex probe: ' + Line);
  if Verb = 'view-menu' then
  begin
    for I := 0 to High(FMenuItems) do
      if SameText(StringReplace(FMenuItems[I].Caption, '&', '', [rfReplaceAll]), Rest) then
        FMenuItems[I].DoOnClick;
  end
  else if Verb = 'click' then
    ClickRendered(FView, Rest)
  else if Verb = 'options' then
    Application.QueueAsyncCall(@OpenOptions, 0) // the dialog is modal: not inside this timer tick
  else if Verb = 'options-click' then
  begin
    if CurrentOptions <> nil then
      ClickRendered(CurrentOptions.FView, Rest)
    else
      Log('Quorvex probe: the options page is not open');
  end
  else if (Verb = 'options-ok') or (Verb = 'options-cancel') then
  begin
    if Verb = 'options-ok' then
      Control := FindNamed(Screen.ActiveCustomForm, 'OKButton')
    else
      Control := FindNamed(Screen.ActiveCustomForm, 'CancelButton');
    if Control is TCustomButton then
      TCustomButton(Control).Click
    else
      Log('Quorvex probe: no options dialog with that button');
  end
  else if Verb = 'project-menu' then
  begin
    SyncProjectItems;
    for I := 0 to High(FProjectItems) do
      if FProjectItems[I].Visible and SameText(StringReplace(FProjectItems[I].Caption, '&', '', [rfReplaceAll]), Rest) then
        ProjectItemClick(FProjectItems[I]);
  end
  else if Verb = 'project-state' then
    WriteProjectState
  else if Verb = 'dropdown' then
  begin
    // dropdown BUTTON ITEM: opens the button's menu as its arrow does and picks the item of that caption
    Space := Pos(' ', Rest + ' ');
    Control := nil;
    if FView <> nil then
      Control := FView.FindRendered(StringReplace(Copy(Rest, 1, Space - 1), '_', ' ', [rfReplaceAll]));
    Wanted := Trim(Copy(Rest, Space + 1, MaxInt));
    if not (Control is TToolButton) or (TToolButton(Control).DropdownMenu = nil) then
      Log('Quorvex probe: no rendered drop-down button ' + Copy(Rest, 1, Space - 1))
    else
      with TToolButton(Control).DropdownMenu do
      begin
        if Assigned(OnPopup) then
          OnPopup(TToolButton(Control).DropdownMenu);
        for I := 0 to Items.Count - 1 do
          if SameText(Items[I].Caption, Wanted) then
            Items[I].Click;
        if Assigned(OnPopup) then
          OnPopup(TToolButton(Control).DropdownMenu);
        TreeName := '';
        for I := 0 to Items.Count - 1 do
          TreeName := TreeName + BoolToStr(Items[I].Checked, '[x] ', '[ ] ') + Items[I].Caption + LineEnding;
        with TStringList.Create do
          try
            Text := TreeName;
            SaveToFile(AppendPathDelim(FProbeDir) + 'dropdown.txt');
          finally
            Free;
          end;
      end;
  end
  else if Verb = 'pictures' then
  begin
    if FView <> nil then
      with TStringList.Create do
        try
          Text := FView.PictureStates;
          SaveToFile(AppendPathDelim(FProbeDir) + 'pictures.txt');
        finally
          Free;
        end;
  end
  else if Verb = 'options-state' then
  begin
    if CurrentOptions <> nil then
      with TStringList.Create do
        try
          Text := CurrentOptions.FView.CheckStates;
          SaveToFile(AppendPathDelim(FProbeDir) + 'options.txt');
        finally
          Free;
        end;
  end
  else if Verb = 'dblclick' then
  begin
    Space := Pos(' ', Rest + ' ');
    TreeName := Copy(Rest, 1, Space - 1);
    Wanted := Trim(Copy(Rest, Space + 1, MaxInt));
    Control := nil;
    if FView <> nil then
      Control := FView.FindRendered(TreeName);
    if not (Control is TTreeView) then
      Log('Quorvex probe: no rendered tree ' + TreeName)
    else
    begin
      Tree := TTreeView(Control);
      for I := 0 to Tree.Items.Count - 1 do
        if Pos(Wanted, Tree.Items[I].Text) > 0 then
        begin
          Tree.Selected := Tree.Items[I];
          if Assigned(Tree.OnDblClick) then
            Tree.OnDblClick(Tree);
          Break;
        end;
    end;
  end
  else if Verb = 'screenshot' then
  begin
    Shot := TPortableNetworkGraphic.Create;
    ScreenDC := GetDC(0);
    try
      Shot.LoadFromDevice(ScreenDC);
      Shot.SaveToFile(Rest);
    finally
      ReleaseDC(0, ScreenDC);
      Shot.Free;
    end;
  end
  else if Verb = 'quit' then
    Application.MainForm.Close
  else
    Log('Quorvex probe: unknown command ' + Line);
end;

procedure TQuorvexLazarus.MenuClick(Sender: TObject);
begin
  try
    FShim.MenuClick('ViewsMenu', Integer(TIDEMenuCommand(Sender).UserTag));
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

procedure TQuorvexLazarus.FollowBuildMode;
var
  Mode: string;
begin
  if FModeForRun or (LazarusIDE = nil) or (LazarusIDE.ActiveProject = nil) then
    Exit;
  Mode := LazarusIDE.ActiveProject.ActiveBuildModeID;
  if Mode = FBuildMode then
    Exit;
  FBuildMode := Mode;
  try
    FShim.BuildModeChanged(Mode);
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message); // a mode added since the project was opened: the shim keeps its own
  end;
end;

procedure TQuorvexLazarus.SyncProjectItems;
var
  I, Count: Integer;
  Info: TQxMenuItemInfo;
begin
  FLastProjectSync := GetTickCount64;
  FollowBuildMode;
  Count := FShim.ProjectMenuCount;
  for I := Length(FProjectItems) to Count - 1 do
  begin
    SetLength(FProjectItems, I + 1);
    FProjectItems[I] := RegisterIDEMenuCommand(itmProjectAddRemoveSection, 'QuorvexProjectItem' + IntToStr(I), '-',
      @ProjectItemClick);
    FProjectItems[I].UserTag := PtrUInt(I);
    FProjectItems[I].ShowAlwaysCheckable := True;
  end;
  for I := 0 to High(FProjectItems) do
    if (I < Count) and FShim.ProjectMenuInfo(I, Info) then
    begin
      FProjectItems[I].Caption := StrPas(Info.Caption);
      FProjectItems[I].Enabled := Info.Enabled <> 0;
      FProjectItems[I].Checked := Info.Checked <> 0;
      FProjectItems[I].Visible := True;
    end
    else
      FProjectItems[I].Visible := False;
end;

procedure TQuorvexLazarus.ProjectItemClick(Sender: TObject);
var
  Item: TIDEMenuCommand;
begin
  Item := TIDEMenuCommand(Sender);
  try
    FShim.ProjectMenuClick(Integer(Item.UserTag));
    SyncProjectItems;
    Log('Quorvex: ' + StringReplace(Item.Caption, '&', '', [rfReplaceAll]) + ' is ' +
      BoolToStr(Item.Checked, 'ticked', 'clear'));
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

// For the probe: the project items' ticks, and every build mode's custom options as the IDE holds them.
procedure TQuorvexLazarus.WriteProjectState;
var
  Lines: TStringList;
  Project: TLazProject;
  I: Integer;
begin
  Lines := TStringList.Create;
  try
    for I := 0 to High(FProjectItems) do
      if FProjectItems[I].Visible then
        Lines.Add(StringReplace(FProjectItems[I].Caption, '&', '', [rfReplaceAll]) + '=' +
          IntToStr(Ord(FProjectItems[I].Checked)));
    Project := LazarusIDE.ActiveProject;
    if Project <> nil then
      for I := 0 to Project.LazBuildModes.Count - 1 do
        Lines.Add(Project.LazBuildModes.BuildModes[I].Identifier + '.CustomOptions=' +
          Project.LazBuildModes.BuildModes[I].LazCompilerOptions.CustomOptions);
    Lines.SaveToFile(AppendPathDelim(FProbeDir) + 'project.txt');
  finally
    Lines.Free;
  end;
end;

procedure TQuorvexLazarus.UserInput(Sender: TObject; Msg: Cardinal);
begin
  FShim.UserInput;
end;

function TQuorvexLazarus.ProjectBuilding(Sender: TObject): TModalResult;
begin
  Result := mrOK;
  try
    if FShim.BeforeCompile then
      Result := mrCancel;
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

procedure TQuorvexLazarus.ProjectBuildingFinished(Sender: TObject; BuildSuccessful: Boolean);
begin
  try
    FShim.AfterCompile(BuildSuccessful);
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

function TQuorvexLazarus.ProjectOpened(Sender: TObject; AProject: TLazProject): TModalResult;
begin
  Result := mrOK;
  try
    if AProject <> nil then
    begin
      FShim.ProjectOpened(AProject.ProjectInfoFile);
      FBuildMode := ''; // told again: the session, not the project file, may hold the active mode
      FollowBuildMode;
    end;
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

{ A run that the plug-in started: the IDE has built it, the shim starts it, so that it knows how it ends. }
function TQuorvexLazarus.RunWithoutDebugInit(Sender: TObject; var Handled: Boolean): TModalResult;
var
  Exe: string;
begin
  Result := mrOK;
  if not FRunPending or (LazarusIDE.ActiveProject = nil) then
    Exit;
  Exe := LazarusIDE.ActiveProject.LazCompilerOptions.CreateTargetFilename;
  if not FilenameIsAbsolute(Exe) then
    Exe := CreateAbsolutePath(Exe, LazarusIDE.ActiveProject.Directory);
  try
    FShim.ProgramBuilt(Exe);
    Handled := True;
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

procedure TQuorvexLazarus.RunFinished(Sender: TObject);
begin
  if not FDebugRunning then
    Exit;
  FDebugRunning := False;
  try
    FShim.DebugSession(False);
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

function TQuorvexLazarus.SaveEditorFile(Sender: TObject; aFile: TLazProjectFile; SaveStep: TSaveEditorFileStep;
  TargetFilename: string): TModalResult;
begin
  Result := mrOK;
  if SaveStep <> sefsAfterWrite then
    Exit;
  try
    FShim.EditorSaved(TargetFilename);
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

procedure TQuorvexLazarus.EditorStatus(Sender: TObject);
var
  Editor: TSourceEditorInterface;
begin
  Editor := SourceEditorManagerIntf.ActiveEditor;
  if (Editor = nil) or not FileExists(Editor.FileName) then
    Exit;
  try
    if Editor.Modified then
      FShim.EditorChanged(Editor.FileName, Editor.SourceText);
    FShim.EditorCursor(Editor.FileName, Editor.CursorTextXY.Y, Editor.CursorTextXY.X);
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

{ TQuorvexOptionsEditor }

function TQuorvexOptionsEditor.GetTitle: string;
begin
  Result := 'Quorvex';
  if (Quorvex <> nil) and (Quorvex.Shim.OptionsCount > 0) then
    Result := Quorvex.Shim.OptionsCaption(0);
end;

procedure TQuorvexOptionsEditor.Setup(ADialog: TAbstractOptionsEditorDialog);
begin
end;

procedure TQuorvexOptionsEditor.ReadSettings(AOptions: TAbstractIDEOptions);
begin
  if (Quorvex = nil) or (Quorvex.Shim.OptionsCount = 0) then
    Exit;
  if not FOpen then
  begin
    FView := TQuorvexView.Create(Self, Quorvex.Shim, Self, '', Quorvex.Shim.OptionsOpen(0));
    FOpen := True;
    CurrentOptions := Self;
    Quorvex.Log('Quorvex: the options page is shown');
  end;
  FView.Sync(True); // read for each group of environment options the dialog holds
end;

destructor TQuorvexOptionsEditor.Destroy;
begin
  if FOpen then
    RestoreSettings(nil);
  inherited Destroy;
end;

procedure TQuorvexOptionsEditor.Closed;
begin
  FOpen := False;
  if CurrentOptions = Self then
    CurrentOptions := nil;
  FreeAndNil(FView);
end;

{ OK: the page says why it refuses (its own message box), and the dialog stays open. }
function TQuorvexOptionsEditor.Check: Boolean;
begin
  Result := not FOpen or Quorvex.Shim.OptionsValidate(0);
end;

procedure TQuorvexOptionsEditor.WriteSettings(AOptions: TAbstractIDEOptions);
begin
  if not FOpen then
    Exit;
  try
    Quorvex.Shim.OptionsClose(0, True);
    Quorvex.Log('Quorvex: the options page stored its settings');
  except
    on E: Exception do
      Quorvex.Log(E.Message);
  end;
  Closed;
end;

procedure TQuorvexOptionsEditor.RestoreSettings(AOptions: TAbstractIDEOptions);
begin
  if not FOpen then
    Exit;
  try
    Quorvex.Shim.OptionsClose(0, False);
  except
    on E: Exception do
      Quorvex.Log(E.Message);
  end;
  Closed;
end;

class function TQuorvexOptionsEditor.SupportedOptionsClass: TAbstractIDEOptionsClass;
begin
  // An environment page (the dialog opens it with that group); the plug-in stores its settings itself.
  Result := TAbstractIDEEnvironmentOptions;
end;

procedure Register;
begin
  try
    Quorvex := TQuorvexLazarus.Create(Application);
    RegisterIDEOptionsEditor(GroupEnvironment, TQuorvexOptionsEditor, 2200);
  except
    on E: Exception do
    begin
      Quorvex := nil;
      DebugLn('Quorvex: ' + E.Message);
    end;
  end;
end;

end.

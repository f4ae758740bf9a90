{ Quorvex inside the Lazarus IDE: loads the shim (which loads the plug-in), answers its callbacks with the IDE's
  own services, forwards the IDE's events to it, pumps its main loop from a timer, and shows its windows.

  The shim is found through the environment variable QUORVEX_LAZARUS_SHIM, else beside the IDE's executable
  (libquorvex-lazarus.so), else in ~/.local/lib/quorvex. The plug-in is found through QUORVEX_PLUGIN, else the
  shim looks beside itself.

  For tests and tools, QUORVEX_LAZARUS_PROBE names a directory through which the package is driven (see
  QuorvexProbe). }
unit QuorvexLazarusReg;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, Forms, Controls, ExtCtrls, StdCtrls, ComCtrls, Dialogs, Graphics, LCLIntf, LCLType, Math, FileUtil, LazFileUtils,
  LazIDEIntf, MenuIntf, IDEWindowIntf, IDEOptionsIntf, IDEOptEditorIntf, ProjectIntf, CompOptsIntf, SrcEditorIntf,
  IDEMsgIntf, IDEExternToolIntf, LazLoggerBase, QuorvexShimApi, QuorvexLclView, QuorvexIdeProject, QuorvexProbe;

procedure Register;

implementation

{$R *.lfm}

const
  ExplorerFormName = 'QuorvexForm';
  IdeWindowName = 'QuorvexExplorer';

type
  { The package's one object: the shim, its timer, the IDE's handlers. }
  TQuorvexLazarus = class(TQuorvexProbeTarget)
  private
    FShim: TQuorvexShim;
    FTimer: TTimer;
    FWindow: TForm;
    FView: TQuorvexView;
    FRunPending: Boolean;
    FDebugRunning: Boolean;
    FProbeDir: string;
    FProbe: TQuorvexProbe;
    FMenuItems: array of TIDEMenuCommand;
    FProjectItems: array of TIDEMenuCommand; // the plug-in's items for the project, in the Project menu
    FLastProjectSync: QWord;
    FBuildMode: string;   // the active build mode the shim was last told of
    FModeForRun: Boolean; // the package switched the mode for a run of the plug-in's: not the developer's choice
    FEditorHooked: Boolean;
    FLastSync: QWord;
    procedure TimerTick(Sender: TObject);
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
    procedure UserInput(Sender: TObject; Msg: Cardinal);
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
    procedure Log(const Text: string); override;
    function ProbeShim: TQuorvexShim; override;
    function ExplorerView: TQuorvexView; override;
    function OptionsView: TQuorvexView; override;
    function ViewCommandCount: Integer; override;
    procedure ClickViewCommand(const Caption: string); override;
    procedure OpenOptionsPage; override;
    procedure ClickProjectItem(const Caption: string); override;
    function ProjectState: string; override;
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

// A menu item's caption as shown, without its accelerator mark.
function Unaccelerated(const Caption: string): string;
begin
  Result := StringReplace(Caption, '&', '', [rfReplaceAll]);
end;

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
  if FProbeDir <> '' then
    FProbe := TQuorvexProbe.Create(Self, FProbeDir);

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
  FreeAndNil(FProbe);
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
      if FProbe <> nil then
        FProbe.Tick;
    except
      on E: Exception do
        Log('Quorvex: ' + E.Message);
    end;
  finally
    FTimer.Enabled := True;
  end;
end;

procedure TQuorvexLazarus.OpenOptions(Data: PtrInt);
begin
  LazarusIDE.DoOpenIDEOptions(TQuorvexOptionsEditor);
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
    Log('Quorvex: ' + Unaccelerated(Item.Caption) + ' is ' +
      BoolToStr(Item.Checked, 'ticked', 'clear'));
  except
    on E: Exception do
      Log('Quorvex: ' + E.Message);
  end;
end;

function TQuorvexLazarus.ProbeShim: TQuorvexShim;
begin
  Result := FShim;
end;

function TQuorvexLazarus.ExplorerView: TQuorvexView;
begin
  Result := FView;
end;

function TQuorvexLazarus.OptionsView: TQuorvexView;
begin
  Result := nil;
  if CurrentOptions <> nil then
    Result := CurrentOptions.FView;
end;

function TQuorvexLazarus.ViewCommandCount: Integer;
begin
  Result := Length(FMenuItems);
end;

procedure TQuorvexLazarus.ClickViewCommand(const Caption: string);
var
  I: Integer;
begin
  for I := 0 to High(FMenuItems) do
    if SameText(Unaccelerated(FMenuItems[I].Caption), Caption) then
      FMenuItems[I].DoOnClick;
end;

procedure TQuorvexLazarus.OpenOptionsPage;
begin
  Application.QueueAsyncCall(@OpenOptions, 0);
end;

procedure TQuorvexLazarus.ClickProjectItem(const Caption: string);
var
  I: Integer;
begin
  SyncProjectItems;
  for I := 0 to High(FProjectItems) do
    if FProjectItems[I].Visible and SameText(Unaccelerated(FProjectItems[I].Caption), Caption) then
      ProjectItemClick(FProjectItems[I]);
end;

function TQuorvexLazarus.ProjectState: string;
var
  Project: TLazProject;
  I: Integer;
begin
  Result := '';
  for I := 0 to High(FProjectItems) do
    if FProjectItems[I].Visible then
      Result := Result + Unaccelerated(FProjectItems[I].Caption) + '=' + IntToStr(Ord(FProjectItems[I].Checked)) +
        LineEnding;
  Project := LazarusIDE.ActiveProject;
  if Project <> nil then
    for I := 0 to Project.LazBuildModes.Count - 1 do
      Result := Result + Project.LazBuildModes.BuildModes[I].Identifier + '.CustomOptions=' +
        Project.LazBuildModes.BuildModes[I].LazCompilerOptions.CustomOptions + LineEnding;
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

{ For tests and tools: QUORVEX_LAZARUS_PROBE names a directory, where the package writes what the explorer shows
  (trees.txt), the editor's file and line (editor.txt) and its log (log.txt), and carries out the commands of the
  file "command", one per line:

    view-menu CAPTION        clicks the IDE's View menu command of that caption
    click NAME-OR-CAPTION    clicks the rendered control of the explorer
    dblclick TREE TEXT       selects the first row of the rendered tree that contains TEXT and double-clicks it
    expand TREE TEXT         expands the first row of the rendered tree that contains TEXT
    check TREE TEXT          selects the first row of the rendered tree that contains TEXT and presses space there
    cursor TEXT              puts the active editor's cursor on the first TEXT
    edit OLD|NEW             replaces the first OLD by NEW in the active editor, as an edit there
    edit-save OLD|NEW        the same, then saves the file through the IDE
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
unit QuorvexProbe;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, Forms, Controls, StdCtrls, ComCtrls, Graphics, LCLIntf, LCLType, LazFileUtils, SrcEditorIntf,
  LazIDEIntf, QuorvexShimApi, QuorvexLclView;

type
  { What the probe drives: the package's object as a test sees it. }
  TQuorvexProbeTarget = class(TComponent)
  public
    procedure Log(const Text: string); virtual; abstract;
    function ProbeShim: TQuorvexShim; virtual; abstract;
    function ExplorerView: TQuorvexView; virtual; abstract; // nil until the explorer is shown
    function OptionsView: TQuorvexView; virtual; abstract;  // nil while the options page is not open
    function ViewCommandCount: Integer; virtual; abstract;
    procedure ClickViewCommand(const Caption: string); virtual; abstract;
    procedure OpenOptionsPage; virtual; abstract; // later: the options dialog is modal
    procedure ClickProjectItem(const Caption: string); virtual; abstract;
    { The project items' ticks (CAPTION=0|1) and every build mode's custom options (MODE.CustomOptions=...). }
    function ProjectState: string; virtual; abstract;
  end;

  TQuorvexProbe = class
  private
    FTarget: TQuorvexProbeTarget;
    FDir: string;
    FStarted: Boolean;
    FLastTrees, FLastEditor: string;
    procedure Save(const FileName, Text: string);
    procedure ClickRendered(View: TQuorvexView; const Wanted: string);
    function FindLine(Editor: TSourceEditorInterface; const Text: string; out Column: Integer): Integer;
    procedure Edit(const Change: string; SaveIt: Boolean);
    procedure Run(const Line: string);
  public
    constructor Create(ATarget: TQuorvexProbeTarget; const ADir: string);
    { Writes what changed and carries out the commands that came. }
    procedure Tick;
  end;

implementation

constructor TQuorvexProbe.Create(ATarget: TQuorvexProbeTarget; const ADir: string);
begin
  inherited Create;
  FTarget := ATarget;
  FDir := ADir;
end;

procedure TQuorvexProbe.Save(const FileName, Text: string);
var
  Lines: TStringList;
begin
  Lines := TStringList.Create;
  try
    Lines.Text := Text;
    Lines.SaveToFile(AppendPathDelim(FDir) + FileName);
  finally
    Lines.Free;
  end;
end;

procedure TQuorvexProbe.Tick;
var
  Text, CommandFile: string;
  Commands: TStringList;
  I: Integer;
begin
  if not FStarted then
  begin
    FStarted := True;
    FTarget.Log(Format('Quorvex: started with %d View menu items', [FTarget.ViewCommandCount]));
  end;
  Text := FTarget.ProbeShim.Describe('trees');
  if Text <> FLastTrees then
  begin
    FLastTrees := Text;
    with TStringList.Create do
      try
        Text := FLastTrees;
        SaveToFile(AppendPathDelim(FDir) + 'trees.txt');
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
        SaveToFile(AppendPathDelim(FDir) + 'editor.txt');
      finally
        Free;
      end;
  end;
  CommandFile := AppendPathDelim(FDir) + 'command';
  if FileExists(CommandFile) then
  begin
    Commands := TStringList.Create;
    try
      Commands.LoadFromFile(CommandFile);
      DeleteFile(CommandFile);
      for I := 0 to Commands.Count - 1 do
        Run(Trim(Commands[I]));
    finally
      Commands.Free;
    end;
  end;
end;

procedure TQuorvexProbe.ClickRendered(View: TQuorvexView; const Wanted: string);
var
  Control: TControl;
begin
  Control := nil;
  if View <> nil then
    Control := View.FindRendered(Wanted);
  if Control = nil then
    FTarget.Log('Quorvex probe: nothing rendered is called ' + Wanted)
  else if Control is TToolButton then
    TToolButton(Control).Click
  else if Control is TButton then
    TButton(Control).Click
  else if Control is TCheckBox then
    TCheckBox(Control).Checked := not TCheckBox(Control).Checked;
end;

{ The first line of the editor (from 1) holding Text, and its column there; 0 when there is none. }
function TQuorvexProbe.FindLine(Editor: TSourceEditorInterface; const Text: string; out Column: Integer): Integer;
begin
  Result := 0;
  Column := 0;
  while (Result < Editor.Lines.Count) and (Column = 0) do
  begin
    Column := Pos(Text, Editor.Lines[Result]);
    Inc(Result);
  end;
  if Column = 0 then
  begin
    Result := 0;
    FTarget.Log('Quorvex probe: no ' + Text + ' in ' + Editor.FileName);
  end;
end;

procedure TQuorvexProbe.Edit(const Change: string; SaveIt: Boolean);
var
  Editor: TSourceEditorInterface;
  Bar, Line, Column: Integer;
  Old: string;
begin
  Editor := nil;
  if SourceEditorManagerIntf <> nil then
    Editor := SourceEditorManagerIntf.ActiveEditor;
  Bar := Pos('|', Change);
  if (Editor = nil) or (Bar <= 1) then
  begin
    FTarget.Log('Quorvex probe: no active editor, or no OLD|NEW in ' + Change);
    Exit;
  end;
  Old := Copy(Change, 1, Bar - 1);
  Line := FindLine(Editor, Old, Column);
  if Line = 0 then
    Exit;
  // As typing there: the caret moves and the editor reports its new state.
  Editor.ReplaceText(Point(Column, Line), Point(Column + Length(Old), Line), Copy(Change, Bar + 1, MaxInt));
  if not SaveIt then
    FTarget.Log('Quorvex probe: edited ' + Editor.FileName)
  else if LazarusIDE.DoSaveEditorFile(Editor, []) = mrOK then
    FTarget.Log('Quorvex probe: saved ' + Editor.FileName)
  else
    FTarget.Log('Quorvex probe: the IDE did not save ' + Editor.FileName);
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

procedure TQuorvexProbe.Run(const Line: string);
var
  Verb, Rest, TreeName, Wanted: string;
  I, Space, Column: Integer;
  Key: Word;
  Control: TControl;
  Tree: TTreeView;
  Shot: TPortableNetworkGraphic;
  ScreenDC: HDC;
begin
  Space := Pos(' ', Line + ' ');
  Verb := Copy(Line, 1, Space - 1);
  Rest := Trim(Copy(Line, Space + 1, MaxInt));
  FTarget.Log('Quorvex probe: ' + Line);
  if Verb = 'view-menu' then
  begin
    FTarget.ClickViewCommand(Rest);
  end
  else if Verb = 'click' then
    ClickRendered(FTarget.ExplorerView, Rest)
  else if Verb = 'options' then
    FTarget.OpenOptionsPage
  else if Verb = 'options-click' then
  begin
    if FTarget.OptionsView <> nil then
      ClickRendered(FTarget.OptionsView, Rest)
    else
      FTarget.Log('Quorvex probe: the options page is not open');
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
      FTarget.Log('Quorvex probe: no options dialog with that button');
  end
  else if Verb = 'project-menu' then
    FTarget.ClickProjectItem(Rest)
  else if Verb = 'project-state' then
    Save('project.txt', FTarget.ProjectState)
  else if Verb = 'dropdown' then
  begin
    // dropdown BUTTON ITEM: opens the button's menu as its arrow does and picks the item of that caption
    Space := Pos(' ', Rest + ' ');
    Control := nil;
    if FTarget.ExplorerView <> nil then
      Control := FTarget.ExplorerView.FindRendered(StringReplace(Copy(Rest, 1, Space - 1), '_', ' ', [rfReplaceAll]));
    Wanted := Trim(Copy(Rest, Space + 1, MaxInt));
    if not (Control is TToolButton) or (TToolButton(Control).DropdownMenu = nil) then
      FTarget.Log('Quorvex probe: no rendered drop-down button ' + Copy(Rest, 1, Space - 1))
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
        Save('dropdown.txt', TreeName);
      end;
  end
  else if Verb = 'pictures' then
  begin
    if FTarget.ExplorerView <> nil then
      Save('pictures.txt', FTarget.ExplorerView.PictureStates);
  end
  else if Verb = 'options-state' then
  begin
    if FTarget.OptionsView <> nil then
      Save('options.txt', FTarget.OptionsView.CheckStates);
  end
  else if (Verb = 'dblclick') or (Verb = 'check') or (Verb = 'expand') then
  begin
    Space := Pos(' ', Rest + ' ');
    TreeName := Copy(Rest, 1, Space - 1);
    Wanted := Trim(Copy(Rest, Space + 1, MaxInt));
    Control := nil;
    if FTarget.ExplorerView <> nil then
      Control := FTarget.ExplorerView.FindRendered(TreeName);
    if not (Control is TTreeView) then
      FTarget.Log('Quorvex probe: no rendered tree ' + TreeName)
    else
    begin
      Tree := TTreeView(Control);
      for I := 0 to Tree.Items.Count - 1 do
        if Pos(Wanted, Tree.Items[I].Text) > 0 then
        begin
          Tree.Selected := Tree.Items[I];
          if Verb = 'expand' then
            Tree.Items[I].Expanded := True
          else if Verb = 'check' then
          begin
            Key := VK_SPACE;
            if Assigned(Tree.OnKeyDown) then
              Tree.OnKeyDown(Tree, Key, []);
          end
          else if Assigned(Tree.OnDblClick) then
            Tree.OnDblClick(Tree);
          Break;
        end;
    end;
  end
  else if Verb = 'cursor' then
  begin
    if (SourceEditorManagerIntf = nil) or (SourceEditorManagerIntf.ActiveEditor = nil) then
      FTarget.Log('Quorvex probe: no active editor')
    else
    begin
      I := FindLine(SourceEditorManagerIntf.ActiveEditor, Rest, Column);
      if I > 0 then
        SourceEditorManagerIntf.ActiveEditor.CursorTextXY := Point(Column, I);
    end;
  end
  else if (Verb = 'edit') or (Verb = 'edit-save') then
    Edit(Rest, Verb = 'edit-save')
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
    FTarget.Log('Quorvex probe: unknown command ' + Line);
end;

end.

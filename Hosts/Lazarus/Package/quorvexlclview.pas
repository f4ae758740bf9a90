{ The plug-in's controls drawn with LCL controls, generically: the view walks the control tree the shim hands out,
  makes one LCL control per control by its kind (nothing here knows a window of the plug-in), places it where the
  plug-in's own layout put it, and hands the developer's clicks, texts, checks, selections, expansions and double
  clicks back to the shim. It draws again whenever the shim's generation moved on. }
unit QuorvexLclView;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, Math, Controls, StdCtrls, ExtCtrls, ComCtrls, Forms, LCLType, Graphics, ImgList, Menus, fgl,
  QuorvexShimApi;

type
  TQxControlMap = specialize TFPGMap<QWord, TControl>;

  { One rendered root (a window or an options page) inside a host control. }
  TQuorvexView = class(TComponent)
  private
    FShim: TQuorvexShim;
    FHost: TWinControl;
    FRootName: string;     // a window of the plug-in, found again by name as it comes and goes
    FRoot: TQxControl;
    FControls: TQxControlMap;
    FSeen: TQxControlMap;
    FGeneration: QWord;
    FSyncing: Boolean;
    FLastWidth, FLastHeight: Integer;
    FImages: TImageList;
    FPictures: TStringList; // picture name -> index in FImages, -1 when there is no file for it
    FCheckImages: TImageList; // a tree row's check box: unchecked, checked, mixed
    function PictureIndex(const Picture: string): Integer;
    function IdOf(Control: TObject): TQxControl;
    function Make(Kind: Integer; Parent: TWinControl): TControl;
    procedure SyncControl(Id: TQxControl; Parent: TWinControl);
    procedure SyncTree(Id: TQxControl; Tree: TTreeView);
    procedure Prune;
    procedure ClickHandler(Sender: TObject);
    procedure DropdownPopup(Sender: TObject);
    procedure DropdownItemClick(Sender: TObject);
    procedure CheckHandler(Sender: TObject);
    procedure EditHandler(Sender: TObject);
    procedure TreeSelectHandler(Sender: TObject);
    procedure TreeDblClickHandler(Sender: TObject);
    procedure TreeExpandingHandler(Sender: TObject; Node: TTreeNode; var AllowExpansion: Boolean);
    procedure TreeCollapsingHandler(Sender: TObject; Node: TTreeNode; var AllowCollapse: Boolean);
    procedure TreeKeyHandler(Sender: TObject; var Key: Word; Shift: TShiftState);
    procedure TreeMouseDownHandler(Sender: TObject; Button: TMouseButton; Shift: TShiftState; X, Y: Integer);
    function CheckImages: TImageList;
  public
    constructor Create(AOwner: TComponent; AShim: TQuorvexShim; AHost: TWinControl; const ARootName: string;
      ARoot: TQxControl = 0); reintroduce;
    destructor Destroy; override;
    { Draws again when something changed (or when Force); True when something was drawn. }
    function Sync(Force: Boolean = False): Boolean;
    { The LCL control that shows the plug-in's control of that name, or of that caption; nil when none. }
    function FindRendered(const NameOrCaption: string): TControl;
    { The rendered check boxes as NAME=0|1 lines, for tests and tools. }
    function CheckStates: string;
    { What shows a picture, as lines: "BUTTON=0|1" per tool button, "TREE=N" for the rows of a tree with one,
      "TREE.checks=N" for those with a check box. }
    function PictureStates: string;
    property Root: TQxControl read FRoot;
  end;

var
  { Where the pictures are drawn as NAME.png (16 x 16); empty: buttons show their captions. }
  PicturesDirectory: string = '';

implementation

const
  MaxTreeRows = 20000; // beyond that a tree shows its first rows only: TTreeView is no virtual tree

type
  TRowTag = class
    Row: Integer;
  end;

constructor TQuorvexView.Create(AOwner: TComponent; AShim: TQuorvexShim; AHost: TWinControl;
  const ARootName: string; ARoot: TQxControl);
begin
  inherited Create(AOwner);
  FShim := AShim;
  FHost := AHost;
  FRootName := ARootName;
  FRoot := ARoot;
  FControls := TQxControlMap.Create;
  FControls.Sorted := True;
  FSeen := TQxControlMap.Create;
  FSeen.Sorted := True;
  FImages := TImageList.Create(Self);
  FImages.Width := 16;
  FImages.Height := 16;
  FPictures := TStringList.Create;
  FPictures.Sorted := True;
end;

destructor TQuorvexView.Destroy;
begin
  FControls.Free;
  FSeen.Free;
  FPictures.Free;
  inherited Destroy;
end;

function TQuorvexView.PictureIndex(const Picture: string): Integer;
var
  I: Integer;
  FileName: string;
  Png: TPortableNetworkGraphic;
begin
  Result := -1;
  if (Picture = '') or (PicturesDirectory = '') then
    Exit;
  I := FPictures.IndexOf(Picture);
  if I >= 0 then
    Exit(PtrInt(FPictures.Objects[I]));
  FileName := IncludeTrailingPathDelimiter(PicturesDirectory) + Picture + '.png';
  if FileExists(FileName) then
  begin
    Png := TPortableNetworkGraphic.Create;
    try
      try
        Png.LoadFromFile(FileName);
        Result := FImages.Add(Png, nil);
      except
        Result := -1; // a picture that cannot be read: its caption shows instead
      end;
    finally
      Png.Free;
    end;
  end;
  FPictures.AddObject(Picture, TObject(PtrInt(Result)));
end;

function TQuorvexView.IdOf(Control: TObject): TQxControl;
begin
  Result := TQxControl(TControl(Control).Tag); // set when the control was made for it
end;

function TQuorvexView.Make(Kind: Integer; Parent: TWinControl): TControl;
begin
  case Kind of
    QX_KIND_LABEL:
      Result := TLabel.Create(FHost);
    QX_KIND_EDIT:
    begin
      Result := TEdit.Create(FHost);
      TEdit(Result).OnChange := @EditHandler;
    end;
    QX_KIND_CHECKBOX:
    begin
      Result := TCheckBox.Create(FHost);
      TCheckBox(Result).OnChange := @CheckHandler;
    end;
    QX_KIND_BUTTON:
    begin
      Result := TButton.Create(FHost);
      TButton(Result).OnClick := @ClickHandler;
    end;
    QX_KIND_TOOLBAR:
    begin
      Result := TToolBar.Create(FHost);
      TToolBar(Result).ShowCaptions := True;
      TToolBar(Result).List := True;
      TToolBar(Result).AutoSize := False;
      TToolBar(Result).EdgeBorders := [];
      TToolBar(Result).Images := FImages;
    end;
    QX_KIND_TOOLBUTTON:
    begin
      Result := TToolButton.Create(FHost);
      TToolButton(Result).OnClick := @ClickHandler;
    end;
    QX_KIND_TREE:
    begin
      Result := TTreeView.Create(FHost);
      with TTreeView(Result) do
      begin
        ReadOnly := True;
        RowSelect := True;
        HideSelection := False;
        OnSelectionChanged := @TreeSelectHandler;
        OnDblClick := @TreeDblClickHandler;
        OnExpanding := @TreeExpandingHandler;
        OnCollapsing := @TreeCollapsingHandler;
        OnKeyDown := @TreeKeyHandler;
        OnMouseDown := @TreeMouseDownHandler;
        Images := FImages;
        StateImages := CheckImages;
      end;
    end;
    QX_KIND_PROGRESSBAR:
      Result := TProgressBar.Create(FHost);
  else
    begin
      Result := TPanel.Create(FHost);
      TPanel(Result).BevelOuter := bvNone;
    end;
  end;
  Result.Parent := Parent;
end;

procedure TQuorvexView.SyncControl(Id: TQxControl; Parent: TWinControl);
var
  Info: TQxControlInfo;
  Index, I: Integer;
  Control: TControl;
  Child: TQxControl;
  Text: string;
begin
  if not FShim.ControlInfo(Id, Info) then
    Exit;
  Index := FControls.IndexOf(Id);
  if Index >= 0 then
    Control := FControls.Data[Index]
  else
  begin
    if Info.Kind = QX_KIND_FORM then
      Control := FHost // a window's root is the host itself
    else
    begin
      Control := Make(Info.Kind, Parent);
      Control.Tag := PtrInt(Id);
    end;
    FControls.Add(Id, Control);
  end;
  FSeen.Add(Id, Control);
  Text := StrPas(Info.Text);
  if Control <> FHost then
  begin
    Control.Visible := Info.Visible <> 0;
    Control.Enabled := Info.Enabled <> 0;
    if not (Parent is TToolBar) then
      Control.SetBounds(Info.Left, Info.Top, Info.Width, Info.Height);
  end;
  Control.Hint := StrPas(Info.Hint);
  Control.ShowHint := Control.Hint <> '';
  case Info.Kind of
    QX_KIND_LABEL, QX_KIND_BUTTON:
      Control.Caption := Text;
    QX_KIND_PANEL:
      TPanel(Control).Caption := '';
    QX_KIND_EDIT:
      if TEdit(Control).Text <> Text then
        TEdit(Control).Text := Text;
    QX_KIND_CHECKBOX:
    begin
      Control.Caption := Text;
      TCheckBox(Control).Checked := Info.Checked <> 0;
    end;
    QX_KIND_TOOLBUTTON:
      with TToolButton(Control) do
        if Text = '-' then
          Style := tbsSeparator
        else
        begin
          Caption := Text;
          Down := Info.Checked <> 0;
          ImageIndex := PictureIndex(StrPas(Info.Picture));
          // The drop-down menu is filled as it opens, from what the plug-in's menu says then.
          if (Info.MenuCount > 0) and (DropdownMenu = nil) then
          begin
            Style := tbsDropDown;
            DropdownMenu := TPopupMenu.Create(Control);
            DropdownMenu.Tag := PtrInt(Id);
            DropdownMenu.OnPopup := @DropdownPopup;
          end;
        end;
    QX_KIND_PROGRESSBAR:
      with TProgressBar(Control) do
      begin
        Max := Math.Max(1, Info.Value);
        Position := Info.Checked;
      end;
    QX_KIND_TREE:
      SyncTree(Id, TTreeView(Control));
  end;
  if (Control is TWinControl) and (Info.Kind <> QX_KIND_TREE) then
    for I := 0 to Info.ChildCount - 1 do
    begin
      Child := FShim.ControlChild(Id, I);
      if Child <> 0 then
        SyncControl(Child, TWinControl(Control));
    end;
  // Pictures alone when every button has one (their captions are their hints then); else captions for all.
  if Info.Kind = QX_KIND_TOOLBAR then
    with TToolBar(Control) do
    begin
      ShowCaptions := False;
      for I := 0 to ButtonCount - 1 do
        if (Buttons[I].Style <> tbsSeparator) and (Buttons[I].ImageIndex < 0) then
          ShowCaptions := True;
      for I := 0 to ButtonCount - 1 do
        if not ShowCaptions and (Buttons[I].Hint = '') then
        begin
          Buttons[I].Hint := Buttons[I].Caption;
          Buttons[I].ShowHint := True;
        end;
    end;
end;

procedure TQuorvexView.SyncTree(Id: TQxControl; Tree: TTreeView);
var
  Count, Row, Selected: Integer;
  Info: TQxTreeRow;
  Parents: array of TTreeNode;
  Node: TTreeNode;
  Text: string;
  RowTag: TRowTag;
begin
  Count := FShim.TreeRowCount(Id);
  if Count > MaxTreeRows then
    Count := MaxTreeRows;
  Selected := -1;
  Tree.Items.BeginUpdate;
  try
    for Row := 0 to Tree.Items.Count - 1 do
      TObject(Tree.Items[Row].Data).Free;
    Tree.Items.Clear;
    SetLength(Parents, 0);
    for Row := 0 to Count - 1 do
    begin
      if not FShim.TreeRow(Id, Row, Info) then
        Break;
      Text := StringReplace(StrPas(Info.Text), #9, '    ', [rfReplaceAll]);
      if (Info.Level = 0) or (Info.Level > Length(Parents)) then
        Node := Tree.Items.Add(nil, Text)
      else
        Node := Tree.Items.AddChild(Parents[Info.Level - 1], Text);
      RowTag := TRowTag.Create;
      RowTag.Row := Row;
      Node.Data := RowTag;
      Node.ImageIndex := PictureIndex(StrPas(Info.Picture));
      Node.StateIndex := Info.CheckState; // -1: no check box
      Node.SelectedIndex := Node.ImageIndex;
      Node.HasChildren := Info.HasChildren <> 0;
      if Length(Parents) < Info.Level + 1 then
        SetLength(Parents, Info.Level + 1);
      Parents[Info.Level] := Node;
      if Info.Selected <> 0 then
        Selected := Row;
    end;
    // Parents first, then their children: expanding shows what the plug-in already shows.
    for Row := 0 to Tree.Items.Count - 1 do
      if Tree.Items[Row].Count > 0 then
        Tree.Items[Row].Expanded := True;
    if Selected >= 0 then
      for Row := 0 to Tree.Items.Count - 1 do
        if TRowTag(Tree.Items[Row].Data).Row = Selected then
        begin
          Tree.Selected := Tree.Items[Row];
          Break;
        end;
  finally
    Tree.Items.EndUpdate;
  end;
end;

procedure TQuorvexView.Prune;
var
  I: Integer;
  Control: TControl;
begin
  for I := FControls.Count - 1 downto 0 do
    if FSeen.IndexOf(FControls.Keys[I]) < 0 then
    begin
      Control := FControls.Data[I];
      FControls.Delete(I);
      if Control <> FHost then
        Control.Free;
    end;
end;

function TQuorvexView.Sync(Force: Boolean): Boolean;
var
  Generation: QWord;
begin
  Result := False;
  if FSyncing then
    Exit;
  if FRootName <> '' then
    FRoot := FShim.Form(FRootName);
  if FRoot = 0 then
    Exit;
  if (FHost.ClientWidth <> FLastWidth) or (FHost.ClientHeight <> FLastHeight) then
  begin
    FLastWidth := FHost.ClientWidth;
    FLastHeight := FHost.ClientHeight;
    FShim.ControlSetSize(FRoot, FLastWidth, FLastHeight);
  end;
  Generation := FShim.Generation;
  if not Force and (Generation = FGeneration) then
    Exit;
  FSyncing := True;
  FHost.DisableAlign;
  try
    FSeen.Clear;
    SyncControl(FRoot, FHost);
    Prune;
  finally
    FHost.EnableAlign;
    FSyncing := False;
  end;
  FGeneration := FShim.Generation;
  Result := True;
end;

function TQuorvexView.FindRendered(const NameOrCaption: string): TControl;
var
  I: Integer;
  Info: TQxControlInfo;
begin
  for I := 0 to FControls.Count - 1 do
    if FShim.ControlInfo(FControls.Keys[I], Info) and
      (SameText(StrPas(Info.Name), NameOrCaption) or SameText(StrPas(Info.Text), NameOrCaption)) then
      Exit(FControls.Data[I]);
  Result := nil;
end;

function TQuorvexView.CheckStates: string;
var
  I: Integer;
  Info: TQxControlInfo;
begin
  Result := '';
  for I := 0 to FControls.Count - 1 do
    if FShim.ControlInfo(FControls.Keys[I], Info) and (Info.Kind = QX_KIND_CHECKBOX) then
      Result := Result + StrPas(Info.Name) + '=' + IntToStr(Info.Checked) + LineEnding;
end;

function TQuorvexView.PictureStates: string;
var
  I, Row, Count, Checks: Integer;
  Info: TQxControlInfo;
  Control: TControl;
begin
  Result := '';
  for I := 0 to FControls.Count - 1 do
  begin
    Control := FControls.Data[I];
    if not FShim.ControlInfo(FControls.Keys[I], Info) then
      Continue;
    if (Control is TToolButton) and (TToolButton(Control).Style <> tbsSeparator) then
      Result := Result + StrPas(Info.Text) + '=' + IntToStr(Ord(TToolButton(Control).ImageIndex >= 0)) + LineEnding
    else if Control is TTreeView then
    begin
      Count := 0;
      Checks := 0;
      for Row := 0 to TTreeView(Control).Items.Count - 1 do
      begin
        if TTreeView(Control).Items[Row].ImageIndex >= 0 then
          Inc(Count);
        if TTreeView(Control).Items[Row].StateIndex >= 0 then
          Inc(Checks);
      end;
      Result := Result + StrPas(Info.Name) + '=' + IntToStr(Count) + LineEnding + StrPas(Info.Name) + '.checks=' +
        IntToStr(Checks) + LineEnding;
    end;
  end;
end;

procedure TQuorvexView.DropdownPopup(Sender: TObject);
var
  Menu: TPopupMenu;
  Button: TQxControl;
  I, Count: Integer;
  Info: TQxMenuItemInfo;
  Item: TMenuItem;
begin
  Menu := TPopupMenu(Sender);
  Button := TQxControl(Menu.Tag);
  Menu.Items.Clear;
  Count := FShim.ControlMenuOpen(Button);
  for I := 0 to Count - 1 do
    if FShim.ControlMenuInfo(Button, I, Info) and (StrPas(Info.Caption) <> '') then
    begin
      Item := TMenuItem.Create(Menu);
      Item.Caption := StrPas(Info.Caption);
      Item.Enabled := Info.Enabled <> 0;
      Item.Checked := Info.Checked <> 0;
      Item.Tag := I;
      Item.OnClick := @DropdownItemClick;
      Menu.Items.Add(Item);
    end;
end;

procedure TQuorvexView.DropdownItemClick(Sender: TObject);
var
  Item: TMenuItem;
begin
  Item := TMenuItem(Sender);
  FShim.ControlMenuClick(TQxControl(TPopupMenu(Item.Owner).Tag), Item.Tag);
end;

procedure TQuorvexView.ClickHandler(Sender: TObject);
begin
  if not FSyncing then
    FShim.ControlClick(IdOf(Sender));
end;

procedure TQuorvexView.CheckHandler(Sender: TObject);
begin
  if not FSyncing then
    FShim.ControlSetChecked(IdOf(Sender), TCheckBox(Sender).Checked);
end;

procedure TQuorvexView.EditHandler(Sender: TObject);
begin
  if not FSyncing then
    FShim.ControlSetText(IdOf(Sender), TEdit(Sender).Text);
end;

procedure TQuorvexView.TreeSelectHandler(Sender: TObject);
var
  Tree: TTreeView;
begin
  Tree := TTreeView(Sender);
  if not FSyncing and (Tree.Selected <> nil) then
    FShim.TreeSelect(IdOf(Tree), TRowTag(Tree.Selected.Data).Row);
end;

procedure TQuorvexView.TreeDblClickHandler(Sender: TObject);
var
  Tree: TTreeView;
begin
  Tree := TTreeView(Sender);
  if Tree.Selected <> nil then
    FShim.TreeDoubleClick(IdOf(Tree), TRowTag(Tree.Selected.Data).Row);
end;

procedure TQuorvexView.TreeExpandingHandler(Sender: TObject; Node: TTreeNode; var AllowExpansion: Boolean);
begin
  if not FSyncing and (Node.Count = 0) then
  begin
    FShim.TreeSetExpanded(IdOf(Sender), TRowTag(Node.Data).Row, True);
    AllowExpansion := False; // the rows come with the next drawing
  end;
end;

procedure TQuorvexView.TreeCollapsingHandler(Sender: TObject; Node: TTreeNode; var AllowCollapse: Boolean);
begin
  if not FSyncing then
  begin
    FShim.TreeSetExpanded(IdOf(Sender), TRowTag(Node.Data).Row, False);
    AllowCollapse := False;
  end;
end;

// The check boxes of tree rows, drawn here: a TTreeView has none of its own, only state images.
function TQuorvexView.CheckImages: TImageList;
var
  State: Integer;
  Bitmap: TBitmap;
begin
  if FCheckImages = nil then
  begin
    FCheckImages := TImageList.Create(Self);
    FCheckImages.Width := 16;
    FCheckImages.Height := 16;
    for State := 0 to 2 do
    begin
      Bitmap := TBitmap.Create;
      try
        Bitmap.SetSize(16, 16);
        with Bitmap.Canvas do
        begin
          Brush.Color := clWhite;
          FillRect(0, 0, 16, 16);
          Pen.Color := clGray;
          Rectangle(2, 2, 15, 15);
          Pen.Color := clBlack;
          Pen.Width := 2;
          case State of
            1: Polyline([Point(4, 8), Point(7, 11), Point(12, 5)]);
            2:
            begin
              Brush.Color := clBlack;
              FillRect(5, 5, 12, 12);
            end;
          end;
        end;
        FCheckImages.Add(Bitmap, nil);
      finally
        Bitmap.Free;
      end;
    end;
  end;
  Result := FCheckImages;
end;

procedure TQuorvexView.TreeMouseDownHandler(Sender: TObject; Button: TMouseButton; Shift: TShiftState;
  X, Y: Integer);
var
  Tree: TTreeView;
  Node: TTreeNode;
begin
  Tree := TTreeView(Sender);
  if Button <> mbLeft then
    Exit;
  Node := Tree.GetNodeAt(X, Y);
  if (Node <> nil) and (Node.StateIndex >= 0) and (htOnStateIcon in Tree.GetHitTestInfoAt(X, Y)) then
    FShim.TreeClickCheck(IdOf(Tree), TRowTag(Node.Data).Row);
end;

procedure TQuorvexView.TreeKeyHandler(Sender: TObject; var Key: Word; Shift: TShiftState);
var
  Tree: TTreeView;
begin
  Tree := TTreeView(Sender);
  if (Key = VK_SPACE) and (Shift = []) and (Tree.Selected <> nil) then
  begin
    FShim.TreeClickCheck(IdOf(Tree), TRowTag(Tree.Selected.Data).Row);
    Key := 0;
  end;
end;

end.

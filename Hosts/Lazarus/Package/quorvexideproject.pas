{ What the shim asks of the project that Lazarus has open: the IDE's macros, and the build modes' options as the IDE
  holds them now, saved or not (the shim reads the project file for what the IDE does not answer). Callbacks of the
  shim: the IDE's floating-point mask is back while they run. }
unit QuorvexIdeProject;

{$mode objfpc}{$H+}

interface

uses
  Classes, SysUtils, Math, LazFileUtils, LazIDEIntf, ProjectIntf, CompOptsIntf, MacroIntf, QuorvexShimApi;

function CbMacroValue(Context: Pointer; Name: PChar; Buffer: PChar; Size: Int32): Int32; cdecl;
function CbProjectOption(Context: Pointer; ProjectFile, BuildMode, Name: PChar; Buffer: PChar;
  Size: Int32): Int32; cdecl;
function CbSetProjectOption(Context: Pointer; ProjectFile, BuildMode, Name, Value: PChar): Int32; cdecl;

implementation

// A value for the shim: written with its terminating zero when the buffer has room; its length either way (the shim
// asks again with room for a longer one).
function Answer(const Value: string; Buffer: PChar; Size: Int32): Int32;
begin
  Result := Length(Value);
  if Result < Size then
    Move(PChar(Value)^, Buffer^, Result + 1);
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
      Result := Answer(Value, Buffer, Size);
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
      Result := Answer(Value, Buffer, Size);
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

end.

{ A small client for the Quorvex listener, for fpcunit test programs.

  The program finds the listener through QuorvexSettings.ini ([Config] BaseUrl), which the IDE writes
  next to the executable before every run; "--config-dir DIR" (or "-c DIR") reads it from DIR instead.
  It then asks the listener for its options and for the tests to run, posts "tests/started" with the
  number of tests, the results as JSON arrays (each one as soon as it is known when the listener asks
  for progress, else all of them at the end) and "tests/finished".

  Exit codes: 0 the run was reported (whatever the tests' outcome), 2 no listener address configured,
  3 the listener could not be reached or refused a request. }
unit QuorvexClient;

{$mode objfpc}{$H+}

interface

function RunRegisteredTests: Integer;

implementation

uses
  Classes, SysUtils, IniFiles, fpcunit, testregistry, fphttpclient, fpjson, jsonparser;

const
  SettingsFileName = 'QuorvexSettings.ini';
  IOTimeoutMs = 10000;
  ConnectTimeoutMs = 5000;

type
  EListenerError = class(Exception);

  { One test case of the registry, with the names the listener identifies it by. }
  TTestEntry = record
    Test: TTestCase;
    UnitName, ClassName, Path, FullName: string;
  end;
  TTestEntries = array of TTestEntry;

  TListenerConnection = class
  private
    FBaseUrl: string;
    FHttp: TFPHTTPClient;
    function Request(const Method, Endpoint, Body: string): string;
  public
    constructor Create(const BaseUrl: string);
    destructor Destroy; override;
    procedure GetOptions(out ExecuteTests, ShowProgress: Boolean);
    function GetSelectedTests: TStringList;
    procedure Started(TotalCount: Integer);
    procedure PostResults(Results: TJSONArray);
    procedure Finished;
    property BaseUrl: string read FBaseUrl;
  end;

  { Collects the outcome of the test that is running and turns it into a result object. }
  TResultCollector = class(TInterfacedObject, ITestListener)
  private
    FKind: string;
    FMessage: string;
    FLine: Integer;
    FStartTick: QWord;
  public
    procedure AddFailure(ATest: TTest; AFailure: TTestFailure);
    procedure AddError(ATest: TTest; AError: TTestFailure);
    procedure StartTest(ATest: TTest);
    procedure EndTest(ATest: TTest);
    procedure StartTestSuite(ATestSuite: TTestSuite);
    procedure EndTestSuite(ATestSuite: TTestSuite);
  end;

{ TListenerConnection }

constructor TListenerConnection.Create(const BaseUrl: string);
begin
  inherited Create;
  FBaseUrl := BaseUrl;
  while (FBaseUrl <> '') and (FBaseUrl[Length(FBaseUrl)] = '/') do
    Delete(FBaseUrl, Length(FBaseUrl), 1);
  FHttp := TFPHTTPClient.Create(nil);
  FHttp.KeepConnection := True;
  FHttp.IOTimeout := IOTimeoutMs;
  FHttp.ConnectTimeout := ConnectTimeoutMs;
end;

destructor TListenerConnection.Destroy;
begin
  FHttp.Free;
  inherited Destroy;
end;

function TListenerConnection.Request(const Method, Endpoint, Body: string): string;
var
  Url: string;
  Answer: TStringStream;
begin
  Url := FBaseUrl + '/' + Endpoint;
  Answer := TStringStream.Create('');
  try
    FHttp.RequestHeaders.Clear;
    FHttp.RequestBody := nil;
    if Body <> '' then
    begin
      FHttp.AddHeader('Content-Type', 'application/json');
      FHttp.RequestBody := TStringStream.Create(Body);
    end
    else if Method = 'POST' then
      FHttp.AddHeader('Content-Length', '0');
    try
      FHttp.HTTPMethod(Method, Url, Answer, [200]);
    except
      on E: Exception do
        raise EListenerError.CreateFmt('%s %s: %s', [Method, Url, E.Message]);
    end;
    Result := Answer.DataString;
  finally
    FHttp.RequestBody.Free;
    FHttp.RequestBody := nil;
    Answer.Free;
  end;
end;

function ParseObject(const Text, What: string): TJSONObject;
var
  Data: TJSONData;
begin
  try
    Data := GetJSON(Text);
  except
    on E: Exception do
      raise EListenerError.CreateFmt('%s: the answer is no JSON (%s)', [What, E.Message]);
  end;
  if not (Data is TJSONObject) then
  begin
    Data.Free;
    raise EListenerError.CreateFmt('%s: the answer is no JSON object', [What]);
  end;
  Result := TJSONObject(Data);
end;

procedure TListenerConnection.GetOptions(out ExecuteTests, ShowProgress: Boolean);
var
  Answer: TJSONObject;
begin
  Answer := ParseObject(Request('GET', 'options', ''), 'options');
  try
    ExecuteTests := Answer.Get('ExecuteTests', True);
    ShowProgress := Answer.Get('ShowProgress', False);
  finally
    Answer.Free;
  end;
end;

function TListenerConnection.GetSelectedTests: TStringList;
var
  Answer: TJSONObject;
  Names: TJSONArray;
  I: Integer;
begin
  Answer := ParseObject(Request('GET', 'tests', ''), 'tests');
  Result := TStringList.Create;
  try
    Names := Answer.Get('SelectedTests', TJSONArray(nil));
    if Names <> nil then
      for I := 0 to Names.Count - 1 do
        Result.Add(Names.Strings[I]);
  finally
    Answer.Free;
  end;
end;

procedure TListenerConnection.Started(TotalCount: Integer);
begin
  Request('POST', 'tests/started?totalcount=' + IntToStr(TotalCount), '');
end;

procedure TListenerConnection.PostResults(Results: TJSONArray);
begin
  Request('POST', 'tests/results', Results.AsJSON);
end;

procedure TListenerConnection.Finished;
begin
  Request('POST', 'tests/finished', '');
end;

{ TResultCollector }

procedure TResultCollector.AddFailure(ATest: TTest; AFailure: TTestFailure);
begin
  if AFailure.IsIgnoredTest then
    FKind := 'Skipped'
  else
    FKind := 'Failed';
  FMessage := AFailure.ExceptionMessage;
  FLine := AFailure.LineNumber;
end;

procedure TResultCollector.AddError(ATest: TTest; AError: TTestFailure);
begin
  FKind := 'Error';
  FMessage := AError.ExceptionClassName + ': ' + AError.ExceptionMessage;
  FLine := AError.LineNumber;
end;

procedure TResultCollector.StartTest(ATest: TTest);
begin
  FKind := 'Passed';
  FMessage := '';
  FLine := 0;
  FStartTick := GetTickCount64;
end;

procedure TResultCollector.EndTest(ATest: TTest);
begin
end;

procedure TResultCollector.StartTestSuite(ATestSuite: TTestSuite);
begin
end;

procedure TResultCollector.EndTestSuite(ATestSuite: TTestSuite);
begin
end;

{ Running the tests }

procedure CollectTests(Test: TTest; var Entries: TTestEntries);
var
  I, N: Integer;
  Entry: TTestEntry;
begin
  if Test is TTestCase then
  begin
    Entry.Test := TTestCase(Test);
    Entry.UnitName := Test.UnitName;
    Entry.ClassName := Test.ClassName;
    Entry.Path := Entry.UnitName + '.' + Entry.ClassName;
    Entry.FullName := Entry.Path + '.' + Test.TestName;
    N := Length(Entries);
    SetLength(Entries, N + 1);
    Entries[N] := Entry;
  end
  else if Test is TTestSuite then
    for I := 0 to TTestSuite(Test).ChildTestCount - 1 do
      CollectTests(TTestSuite(Test).Test[I], Entries);
end;

{ Keeps the entries whose full name is listed (ignoring case); an empty list keeps all. }
function SelectTests(const Entries: TTestEntries; Selected: TStringList): TTestEntries;
var
  I, N: Integer;
begin
  if Selected.Count = 0 then
    Exit(Entries);
  Selected.CaseSensitive := False;
  Result := nil;
  for I := 0 to High(Entries) do
    if Selected.IndexOf(Entries[I].FullName) >= 0 then
    begin
      N := Length(Result);
      SetLength(Result, N + 1);
      Result[N] := Entries[I];
    end;
end;

function ResultObject(const Entry: TTestEntry; const Kind, Message, Status: string;
  Duration, Line: Int64): TJSONObject;
begin
  Result := TJSONObject.Create;
  Result.Add('resulttype', Kind);
  Result.Add('testname', Entry.Test.TestName);
  Result.Add('fixturename', Entry.ClassName);
  Result.Add('duration', Duration);
  Result.Add('unitname', Entry.UnitName);
  Result.Add('classname', Entry.ClassName);
  Result.Add('methodname', Entry.Test.TestName);
  Result.Add('path', Entry.Path);
  Result.Add('linenumber', Line);
  Result.Add('exceptionmessage', Message);
  Result.Add('status', Status);
end;

function ConfigDirectory: string;
var
  I: Integer;
begin
  Result := ExtractFilePath(ParamStr(0));
  I := 1;
  while I <= ParamCount do
  begin
    if ((ParamStr(I) = '--config-dir') or (ParamStr(I) = '-c')) and (I < ParamCount) then
    begin
      Result := ParamStr(I + 1);
      Inc(I);
    end
    else if Copy(ParamStr(I), 1, 13) = '--config-dir=' then
      Result := Copy(ParamStr(I), 14, MaxInt);
    Inc(I);
  end;
  Result := IncludeTrailingPathDelimiter(Result);
end;

function ReadBaseUrl(const IniName: string): string;
var
  Ini: TIniFile;
begin
  Result := '';
  if not FileExists(IniName) then
    Exit;
  Ini := TIniFile.Create(IniName);
  try
    Result := Trim(Ini.ReadString('Config', 'BaseUrl', ''));
  finally
    Ini.Free;
  end;
end;

procedure PostOne(Connection: TListenerConnection; Item: TJSONObject);
var
  Batch: TJSONArray;
begin
  Batch := TJSONArray.Create;
  try
    Batch.Add(Item);
    Connection.PostResults(Batch);
  finally
    Batch.Free;
  end;
end;

procedure ReportTests(Connection: TListenerConnection);
var
  ExecuteTests, ShowProgress: Boolean;
  Selected: TStringList;
  Entries: TTestEntries;
  Batch: TJSONArray;
  Collector: TResultCollector;
  Listener: ITestListener;
  Outcome: fpcunit.TTestResult;
  Counts: array[0..3] of Integer;
  Kind: string;
  I: Integer;
begin
  Connection.GetOptions(ExecuteTests, ShowProgress);
  Selected := Connection.GetSelectedTests;
  try
    Entries := nil;
    CollectTests(GetTestRegistry, Entries);
    Entries := SelectTests(Entries, Selected);
  finally
    Selected.Free;
  end;

  Connection.Started(Length(Entries));
  Batch := TJSONArray.Create;
  try
    if not ExecuteTests then
    begin
      { Discovery: tell the listener which tests exist without running them. }
      for I := 0 to High(Entries) do
        Batch.Add(ResultObject(Entries[I], 'Skipped', '', 'not run', 0, 0));
      Connection.PostResults(Batch);
      Connection.Finished;
      WriteLn(Format('%d tests discovered, none run', [Length(Entries)]));
      Exit;
    end;

    FillChar(Counts, SizeOf(Counts), 0);
    Collector := TResultCollector.Create;
    Listener := Collector;
    Outcome := fpcunit.TTestResult.Create;
    try
      Outcome.AddListener(Listener);
      for I := 0 to High(Entries) do
      begin
        if ShowProgress then
          PostOne(Connection, ResultObject(Entries[I], 'Running', '', '', 0, 0));
        Entries[I].Test.Run(Outcome);
        Kind := Collector.FKind;
        WriteLn(Format('%-8s %s', [Kind, Entries[I].FullName]));
        if Collector.FMessage <> '' then
          WriteLn('         ', Collector.FMessage);
        if Kind = 'Passed' then Inc(Counts[0])
        else if Kind = 'Skipped' then Inc(Counts[2])
        else Inc(Counts[1]);
        if ShowProgress then
          PostOne(Connection, ResultObject(Entries[I], Kind, Collector.FMessage, '',
            GetTickCount64 - Collector.FStartTick, Collector.FLine))
        else
          Batch.Add(ResultObject(Entries[I], Kind, Collector.FMessage, '',
            GetTickCount64 - Collector.FStartTick, Collector.FLine));
      end;
    finally
      Outcome.Free;
      Listener := nil;
    end;
    if Batch.Count > 0 then
      Connection.PostResults(Batch);
    Connection.Finished;
    WriteLn(Format('%d tests (%d passed, %d failed, %d skipped)',
      [Length(Entries), Counts[0], Counts[1], Counts[2]]));
  finally
    Batch.Free;
  end;
end;

function RunRegisteredTests: Integer;
var
  IniName, BaseUrl: string;
  Connection: TListenerConnection;
begin
  IniName := ConfigDirectory + SettingsFileName;
  BaseUrl := ReadBaseUrl(IniName);
  if BaseUrl = '' then
  begin
    WriteLn(StdErr, IniName, ': no [Config] BaseUrl, so there is no listener to report to');
    Exit(2);
  end;
  WriteLn('Reporting to ', BaseUrl);
  Connection := TListenerConnection.Create(BaseUrl);
  try
    try
      ReportTests(Connection);
      Result := 0;
    except
      on E: EListenerError do
      begin
        WriteLn(StdErr, 'listener: ', E.Message);
        Result := 3;
      end;
    end;
  finally
    Connection.Free;
  end;
end;

end.

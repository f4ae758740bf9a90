{ The requests of the Quorvex protocol, over one kept HTTP/1.1 connection to the listener, with bounded
  answers and time-outs. Part of the reporter unit QuorvexClient. }
{$IF DEFINED(FPC_UNICODESTRINGS) OR NOT (DEFINED(FPC_DELPHI) OR DEFINED(FPC_OBJFPC))}{$MODE OBJFPC}{$ENDIF}
unit QuorvexClient.Listener;

{$H+}

interface

uses
  Classes, SysUtils, fphttpclient;

type
  { A request failed: no connection, a time-out, a status other than 200, or an answer that is not what
    the protocol says. }
  EListenerError = class(Exception);

  TListenerConnection = class
  private
    FBaseUrl: string;
    FHttp: TFPHTTPClient; { owned }
    function Request(const Method, Endpoint, Body: string): string;
  public
    { ABaseUrl: "http://host:port", as the listener wrote it; trailing slashes are dropped. }
    constructor Create(const ABaseUrl: string);
    destructor Destroy; override;
    procedure GetOptions(out ExecuteTests, ShowProgress: Boolean);
    { Adds the full names the listener asks for; none means all tests. }
    procedure GetSelectedTests(Names: TStrings);
    procedure Started(TotalCount: Integer);
    { JsonArray: the text of a JSON array of result objects. }
    procedure PostResults(const JsonArray: string);
    procedure Finished;
    property BaseUrl: string read FBaseUrl;
  end;

implementation

uses
  URIParser, ssockets, sockets, fpjson, jsonparser;

const
  ConnectTimeoutMs = 3000;
  { The IDE answers "options" and "tests" from its main thread, which may be busy for a moment. }
  IOTimeoutMs = 30000;
  MaxAnswerSize = 64 * 1024 * 1024;
  MaxAnswerDepth = 16;
  KeptHeapChunks = 64;

  LevelTcp = 6;   { IPPROTO_TCP }
  OptNoDelay = 1; { TCP_NODELAY }
{$IFDEF LINUX}
  SendNoSignal = $4000; { MSG_NOSIGNAL }
{$ENDIF}

type
  { The socket of a listener connection. A request's header and body are written apart and the listener
    answers only when the body is there, so Nagle's algorithm would hold every body back for a delayed
    acknowledgement (40 ms on Linux); and a listener that went away must give an error, not SIGPIPE. }
  TListenerSocketHandler = class(TSocketHandler)
  public
    function Connect: Boolean; override;
  end;

  TListenerHttpClient = class(TFPHTTPClient)
  protected
    function GetSocketHandler(const UseSSL: Boolean): TSocketHandler; override;
    procedure DoKeepConnectionRequest(const AURI: TURI; const AMethod: string; AStream: TStream;
      const AAllowedResponseCodes: array of Integer; AHeadersOnly, AIsHttps: Boolean); override;
  end;

  { Holds an answer, refusing more than MaxAnswerSize bytes. }
  TAnswerStream = class(TMemoryStream)
  public
    function Write(const Buffer; Count: Longint): Longint; override;
    function Text: string;
  end;

{ TListenerSocketHandler }

function TListenerSocketHandler.Connect: Boolean;
var
  One: Integer;
begin
  Result := inherited Connect;
  One := 1;
  fpsetsockopt(Socket.Handle, LevelTcp, OptNoDelay, @One, SizeOf(One));
{$IFDEF LINUX}
  Socket.WriteFlags := Socket.WriteFlags or SendNoSignal;
{$ENDIF}
end;

{ TListenerHttpClient }

function TListenerHttpClient.GetSocketHandler(const UseSSL: Boolean): TSocketHandler;
begin
  if UseSSL then
    Result := inherited GetSocketHandler(UseSSL)
  else
    Result := TListenerSocketHandler.Create;
end;

{ The library's own loop sends a request again for as long as the server closes the connection before
  answering; here a kept connection that the listener closed meanwhile gets one fresh try, and a fresh
  connection none. }
procedure TListenerHttpClient.DoKeepConnectionRequest(const AURI: TURI; const AMethod: string;
  AStream: TStream; const AAllowedResponseCodes: array of Integer; AHeadersOnly, AIsHttps: Boolean);
var
  Attempt: Integer;
  Reused, Answered: Boolean;
begin
  Answered := False;
  for Attempt := 1 to 2 do
  begin
    Reused := IsConnected;
    if not Reused then
      ConnectToServer(AURI.Host, AURI.Port, AIsHttps);
    try
      try
        SendRequest(AMethod, AURI);
        Answered := ReadResponse(AStream, AAllowedResponseCodes, AHeadersOnly);
      except
        { A status was read (one the caller does not accept): that is the answer. }
        if (not Reused) or (ResponseStatusCode <> 0) then
          raise;
      end;
    finally
      if (not Answered) or HasConnectionClose then
        DisconnectFromServer;
    end;
    if Answered or not Reused then
      Break;
  end;
  if not Answered then
    raise EHTTPClient.Create('the connection was closed without an answer');
end;

{ TAnswerStream }

function TAnswerStream.Write(const Buffer; Count: Longint): Longint;
begin
  if Position + Count > MaxAnswerSize then
    raise EListenerError.CreateFmt('the answer is larger than %d bytes', [MaxAnswerSize]);
  Result := inherited Write(Buffer, Count);
end;

function TAnswerStream.Text: string;
begin
  SetString(Result, PChar(Memory), Size);
end;

{ Answers }

{ The deepest nesting of arrays and objects in Text, outside strings: fpjson's parser recurses. }
function NestingDepth(const Text: string): Integer;
var
  I, Depth: Integer;
  InString: Boolean;
begin
  Result := 0;
  Depth := 0;
  InString := False;
  I := 1;
  while I <= Length(Text) do
  begin
    if InString then
    begin
      if Text[I] = '\' then
        Inc(I)
      else if Text[I] = '"' then
        InString := False;
    end
    else
      case Text[I] of
        '"': InString := True;
        '[', '{':
          begin
            Inc(Depth);
            if Depth > Result then
              Result := Depth;
          end;
        ']', '}': Dec(Depth);
      end;
    Inc(I);
  end;
end;

function ParseObject(const Text, What: string): TJSONObject;
var
  Data: TJSONData;
begin
  if NestingDepth(Text) > MaxAnswerDepth then
    raise EListenerError.CreateFmt('%s: the answer nests deeper than %d levels', [What, MaxAnswerDepth]);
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

{ TListenerConnection }

constructor TListenerConnection.Create(const ABaseUrl: string);
var
  Http: TListenerHttpClient;
begin
  inherited Create;
{$IFDEF FPC}
  { A request per test frees every block of a small-block chunk of the heap, which hands the chunk back to the
    system and maps a new one on the next request: with the default of 4 kept chunks, mapping, zeroing and unmapping
    took two thirds of the time of a progress run of fast tests. A few more chunks are kept for as long as the
    program runs. }
  if MaxKeptOSChunks < KeptHeapChunks then
    MaxKeptOSChunks := KeptHeapChunks;
{$ENDIF}
  FBaseUrl := ABaseUrl;
  while (FBaseUrl <> '') and (FBaseUrl[Length(FBaseUrl)] = '/') do
    Delete(FBaseUrl, Length(FBaseUrl), 1);
  Http := TListenerHttpClient.Create(nil);
  Http.KeepConnection := True;
  Http.IOTimeout := IOTimeoutMs;
  Http.ConnectTimeout := ConnectTimeoutMs;
  FHttp := Http;
end;

destructor TListenerConnection.Destroy;
begin
  FHttp.Free;
  inherited Destroy;
end;

function TListenerConnection.Request(const Method, Endpoint, Body: string): string;
var
  Url: string;
  Answer: TAnswerStream;
  Sent: TMemoryStream;
begin
  Url := FBaseUrl + '/' + Endpoint;
  Answer := TAnswerStream.Create;
  Sent := nil;
  try
    FHttp.RequestHeaders.Clear;
    if Body <> '' then
    begin
      Sent := TMemoryStream.Create;
      Sent.WriteBuffer(Pointer(Body)^, Length(Body));
      Sent.Position := 0;
      FHttp.AddHeader('Content-Type', 'application/json');
    end
    else if Method = 'POST' then
      FHttp.AddHeader('Content-Length', '0');
    FHttp.RequestBody := Sent;
    try
      FHttp.HTTPMethod(Method, Url, Answer, [200]);
    except
      on E: Exception do
        raise EListenerError.CreateFmt('%s %s: %s', [Method, Url, E.Message]);
    end;
    Result := Answer.Text;
  finally
    FHttp.RequestBody := nil;
    Sent.Free;
    Answer.Free;
  end;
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

procedure TListenerConnection.GetSelectedTests(Names: TStrings);
var
  Answer: TJSONObject;
  List: TJSONArray;
  I: Integer;
begin
  Answer := ParseObject(Request('GET', 'tests', ''), 'tests');
  try
    List := Answer.Get('SelectedTests', TJSONArray(nil));
    if List <> nil then
      for I := 0 to List.Count - 1 do
        if List.Items[I].JSONType = jtString then
          Names.Add(List.Items[I].AsString);
  finally
    Answer.Free;
  end;
end;

procedure TListenerConnection.Started(TotalCount: Integer);
begin
  Request('POST', 'tests/started?totalcount=' + IntToStr(TotalCount), '');
end;

procedure TListenerConnection.PostResults(const JsonArray: string);
begin
  Request('POST', 'tests/results', JsonArray);
end;

procedure TListenerConnection.Finished;
begin
  Request('POST', 'tests/finished', '');
end;

end.

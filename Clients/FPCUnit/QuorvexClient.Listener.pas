{ The requests of the Quorvex protocol, over one kept HTTP/1.1 connection to the listener, with bounded
  answers and time-outs. Results may go ahead of their answers: the listener answers the requests of a
  connection in the order they came, so their answers are read later, in that order, and a request waits for
  no round trip of its own. Part of the reporter unit QuorvexClient. }
{$IF DEFINED(FPC_UNICODESTRINGS) OR NOT (DEFINED(FPC_DELPHI) OR DEFINED(FPC_OBJFPC))}{$MODE OBJFPC}{$ENDIF}
unit QuorvexClient.Listener;

{$H+}

interface

uses
  Classes, SysUtils, ssockets;

type
  { A request failed: no connection, a time-out, a status other than 200, or an answer that is not what
    the protocol says. }
  EListenerError = class(Exception);

  TListenerConnection = class
  private
    FBaseUrl: string;
    FHost, FHostHeader, FPath: string; { FPath: the base URL's path, without a trailing slash }
    FPort: Word;
    FSocket: TInetSocket;  { owned; nil while there is no connection }
    FPending: TStringList; { "METHOD url" of the requests written and not answered yet, oldest first }
    FInput: string;        { answer bytes read: FInputStart .. FInputEnd - 1 are not parsed yet }
    FInputStart, FInputEnd: Integer;
    FStatus: Integer;      { of the last answer read }
    FAnswer: string;       { the body of the last answer read }
    FCloses: Boolean;      { the last answer read ends the connection }
    procedure Connect;
    procedure Disconnect;
    function Receive(Block: Boolean): Integer;
    function ParseAnswer: Boolean;
    function ReadAnswer(Block: Boolean): Boolean;
    procedure CheckConnection;
    procedure Write(const Method, Endpoint, Body: string);
    procedure AwaitAnswers;
    procedure TakeAnswers;
    function Unsent: Integer;
    function Request(const Method, Endpoint, Body: string): string;
  public
    { ABaseUrl: "http://host:port", as the listener wrote it; trailing slashes are dropped. }
    constructor Create(const ABaseUrl: string);
    destructor Destroy; override;
    procedure GetOptions(out ExecuteTests, ShowProgress: Boolean);
    { Adds the full names the listener asks for; none means all tests. }
    procedure GetSelectedTests(Names: TStrings);
    procedure Started(TotalCount: Integer);
    { JsonArray: the text of a JSON array of result objects. Returns once the listener has answered. }
    procedure PostResults(const JsonArray: string);
    { The same, without waiting for the answer: it returns once the request has left this process, so that it
      reaches the listener even if the process dies next (the kernel sends what it has taken; what it still holds
      back when a process dies with unread answers is dropped). The answer is read later; an error in it raises
      from a later call. Waits for the answer where the system cannot tell what it holds back. }
    procedure PostResultsAhead(const JsonArray: string);
    { Returns once every request has been answered, this one last. }
    procedure Finished;
    property BaseUrl: string read FBaseUrl;
  end;

implementation

uses
  URIParser, sockets, fpjson, jsonparser{$IFDEF UNIX}, BaseUnix{$ENDIF};

const
  ConnectTimeoutMs = 3000;
  { The IDE answers "options" and "tests" from its main thread, which may be busy for a moment. }
  IOTimeoutMs = 30000;
  MaxAnswerSize = 64 * 1024 * 1024;
  MaxHeaderSize = 64 * 1024;
  MaxAnswerDepth = 16;
  KeptHeapChunks = 64;
  { Answers left unread while results go ahead; reading them now and then keeps the listener's writes from
    filling the socket's buffers. }
  UnreadAnswers = 16;

  LevelTcp = 6;   { IPPROTO_TCP }
  OptNoDelay = 1; { TCP_NODELAY }
{$IFDEF LINUX}
  SendFlags = MSG_NOSIGNAL; { a listener that went away must give an error, not SIGPIPE }
  QueuedUnsent = $894B;     { SIOCOUTQNSD: bytes of the send queue not yet sent }
{$ELSE}
  SendFlags = 0;
{$ENDIF}

  { Receive: }
  Nothing = 0;
  Closed = -1;

type
  { The socket of a listener connection. A request goes out in one write and the listener answers only when
    all of it is there; Nagle's algorithm would still hold a request back for the acknowledgement of the
    previous one (40 ms on Linux). }
  TListenerSocketHandler = class(TSocketHandler)
  public
    function Connect: Boolean; override;
  end;

  { The connection ended before the answer's first byte: a kept connection that the listener closed. }
  EClosedUnanswered = class(EListenerError);

function TListenerSocketHandler.Connect: Boolean;
var
  One: Integer;
begin
  Result := inherited Connect;
  One := 1;
  fpsetsockopt(Socket.Handle, LevelTcp, OptNoDelay, @One, SizeOf(One));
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
  Uri: TURI;
begin
  inherited Create;
{$IFDEF FPC}
  { Every request allocates and frees a little; when a small-block chunk of the heap empties, the run-time library
    hands it back to the system and maps a new one on the next request. With the default of 4 kept chunks, mapping,
    zeroing and unmapping took two thirds of the time of a progress run of fast tests. A few more chunks are kept
    for as long as the program runs. }
  if MaxKeptOSChunks < KeptHeapChunks then
    MaxKeptOSChunks := KeptHeapChunks;
{$ENDIF}
  FBaseUrl := ABaseUrl;
  while (FBaseUrl <> '') and (FBaseUrl[Length(FBaseUrl)] = '/') do
    Delete(FBaseUrl, Length(FBaseUrl), 1);
  Uri := ParseURI(FBaseUrl, 'http', 80, False);
  FHost := Uri.Host;
  FPort := Uri.Port;
  FHostHeader := FHost + ':' + IntToStr(FPort);
  FPath := Uri.Path + Uri.Document;
  while (FPath <> '') and (FPath[Length(FPath)] = '/') do
    Delete(FPath, Length(FPath), 1);
  if (FPath <> '') and (FPath[1] <> '/') then
    FPath := '/' + FPath;
  if not SameText(Uri.Protocol, 'http') then
    FHost := ''; { refused by the first request }
  FPending := TStringList.Create;
  FInputStart := 1;
  FInputEnd := 1;
end;

destructor TListenerConnection.Destroy;
begin
  Disconnect;
  FPending.Free;
  inherited Destroy;
end;

procedure TListenerConnection.Connect;
var
  Socket: TInetSocket;
begin
  if FHost = '' then
    raise EListenerError.Create('the base URL is no http://host:port');
  try
    Socket := TInetSocket.Create(FHost, FPort, ConnectTimeoutMs, TListenerSocketHandler.Create);
    try
      Socket.Connect;
      Socket.IOTimeout := IOTimeoutMs;
    except
      Socket.Free;
      raise;
    end;
  except
    on E: ESocketError do
      raise EListenerError.Create(E.Message);
  end;
  FSocket := Socket;
end;

{ What was written and not answered is lost with the connection. }
procedure TListenerConnection.Disconnect;
begin
  FreeAndNil(FSocket);
  FPending.Clear;
  FInputStart := 1;
  FInputEnd := 1;
end;

{ Reads what the connection has into FInput: the number of bytes, Nothing (not blocking and nothing there) or
  Closed (the listener ended the connection). Blocking, it waits at most IOTimeoutMs. }
function TListenerConnection.Receive(Block: Boolean): Integer;
var
  Flags, Error: Integer;
begin
  if FInputStart > 1 then
  begin
    if FInputEnd > FInputStart then
      Move(FInput[FInputStart], FInput[1], FInputEnd - FInputStart);
    Dec(FInputEnd, FInputStart - 1);
    FInputStart := 1;
  end;
  if Length(FInput) - FInputEnd + 1 < 4096 then
    SetLength(FInput, 2 * Length(FInput) + 16384);
  Flags := 0;
{$IFDEF LINUX}
  if not Block then
    Flags := MSG_DONTWAIT;
{$ENDIF}
  repeat
    Result := fprecv(FSocket.Handle, @FInput[FInputEnd], Length(FInput) - FInputEnd + 1, Flags);
    if Result > 0 then
    begin
      Inc(FInputEnd, Result);
      Exit;
    end;
    if Result = 0 then
      Exit(Closed);
    Error := SocketError;
{$IFDEF UNIX}
    if Error = ESysEINTR then
      Continue;
    if (Error = ESysEAGAIN) or (Error = ESysEWOULDBLOCK) then
    begin
      if Block then
        raise EListenerError.CreateFmt('no answer within %d s', [IOTimeoutMs div 1000]);
      Exit(Nothing);
    end;
{$ENDIF}
    Exit(Closed); { reset }
  until False;
end;

{ Takes one complete answer from FInput into FStatus, FAnswer and FCloses; False while it is incomplete. }
function TListenerConnection.ParseAnswer: Boolean;
var
  HeaderEnd, LineStart, LineEnd, Colon, BodyLength, Code: Integer;
  Name, Value: string;
begin
  Result := False;
  HeaderEnd := FInputStart;
  while (HeaderEnd + 3 < FInputEnd) and not ((FInput[HeaderEnd] = #13) and (FInput[HeaderEnd + 1] = #10) and
    (FInput[HeaderEnd + 2] = #13) and (FInput[HeaderEnd + 3] = #10)) do
    Inc(HeaderEnd);
  if HeaderEnd + 3 >= FInputEnd then
  begin
    if FInputEnd - FInputStart > MaxHeaderSize then
      raise EListenerError.CreateFmt('the answer''s header is larger than %d bytes', [MaxHeaderSize]);
    Exit;
  end;
  { The status line: HTTP/1.x NNN reason }
  if (HeaderEnd - FInputStart < 12) or (Copy(FInput, FInputStart, 7) <> 'HTTP/1.') or
    not TryStrToInt(Copy(FInput, FInputStart + 9, 3), Code) then
    raise EListenerError.Create('the answer is no HTTP/1.x answer');
  BodyLength := -1;
  FCloses := Copy(FInput, FInputStart, 8) = 'HTTP/1.0';
  LineStart := FInputStart;
  while LineStart < HeaderEnd do
  begin
    LineEnd := LineStart;
    while (LineEnd < HeaderEnd) and (FInput[LineEnd] <> #13) do
      Inc(LineEnd);
    if LineStart > FInputStart then
    begin
      Colon := LineStart;
      while (Colon < LineEnd) and (FInput[Colon] <> ':') do
        Inc(Colon);
      Name := Copy(FInput, LineStart, Colon - LineStart);
      Value := Trim(Copy(FInput, Colon + 1, LineEnd - Colon - 1));
      if SameText(Name, 'Content-Length') then
      begin
        if not TryStrToInt(Value, BodyLength) or (BodyLength < 0) or (BodyLength > MaxAnswerSize) then
          raise EListenerError.CreateFmt('the answer''s length is %s; at most %d bytes are taken',
            [Value, MaxAnswerSize]);
      end
      else if SameText(Name, 'Connection') then
        FCloses := SameText(Value, 'close')
      else if SameText(Name, 'Transfer-Encoding') and not SameText(Value, 'identity') then
        raise EListenerError.CreateFmt('the answer comes as %s, which is not taken', [Value]);
    end;
    LineStart := LineEnd + 2;
  end;
  if Code div 100 = 1 then
    BodyLength := 0
  else if BodyLength < 0 then
    raise EListenerError.Create('the answer has no Content-Length');
  if HeaderEnd + 4 + BodyLength > FInputEnd then
    Exit;
  FStatus := Code;
  SetString(FAnswer, PChar(@FInput[HeaderEnd + 4]), BodyLength);
  FInputStart := HeaderEnd + 4 + BodyLength;
  Result := True;
end;

{ Reads the answer to the oldest request written; not blocking, False when it is not all there yet. }
function TListenerConnection.ReadAnswer(Block: Boolean): Boolean;
var
  What: string;
begin
  What := FPending[0];
  try
    repeat
      while not ParseAnswer do
        case Receive(Block) of
          Nothing: Exit(False);
          Closed:
            if FInputEnd = FInputStart then
              raise EClosedUnanswered.Create('the connection was closed without an answer')
            else
              raise EListenerError.Create('the connection was closed in the middle of an answer');
        end;
    until FStatus div 100 <> 1; { 100 Continue and the like come before the answer }
  except
    on E: EListenerError do
    begin
      Disconnect;
      E.Message := What + ': ' + E.Message;
      raise;
    end;
  end;
  FPending.Delete(0);
  if FCloses then
  begin
    if FPending.Count > 0 then
    begin
      What := FPending[0];
      Disconnect;
      raise EListenerError.CreateFmt('%s: the listener closed the connection before answering', [What]);
    end;
    Disconnect;
  end;
  if FStatus <> 200 then
    raise EListenerError.CreateFmt('%s: the listener answered %d (%s)', [What, FStatus, Copy(FAnswer, 1, 200)]);
  Result := True;
end;

{ A kept connection with nothing to answer: the listener may have closed it meanwhile (an idle time-out). }
procedure TListenerConnection.CheckConnection;
begin
{$IFDEF LINUX}
  if (FSocket <> nil) and (FPending.Count = 0) and (Receive(False) <> Nothing) then
    Disconnect; { closed, or bytes nobody asked for }
{$ENDIF}
end;

procedure TListenerConnection.Write(const Method, Endpoint, Body: string);
var
  Text: string;
  Done, Sent, Error, Attempt: Integer;
  Fresh: Boolean;
begin
  Error := 0;
  Text := Method + ' ' + FPath + '/' + Endpoint + ' HTTP/1.1'#13#10'Host: ' + FHostHeader + #13#10;
  if Body <> '' then
    Text := Text + 'Content-Type: application/json'#13#10;
  if Method = 'POST' then
    Text := Text + 'Content-Length: ' + IntToStr(Length(Body)) + #13#10;
  Text := Text + #13#10 + Body;
  CheckConnection;
  for Attempt := 1 to 2 do
  begin
    Fresh := FSocket = nil;
    if Fresh then
      Connect;
    Done := 0;
    while Done < Length(Text) do
    begin
      Sent := fpsend(FSocket.Handle, @Text[Done + 1], Length(Text) - Done, SendFlags);
      if Sent >= 0 then
      begin
        Inc(Done, Sent);
        Continue;
      end;
      Error := SocketError;
{$IFDEF UNIX}
      if Error = ESysEINTR then
        Continue;
      if (Error = ESysEAGAIN) or (Error = ESysEWOULDBLOCK) then
        raise EListenerError.CreateFmt('the listener took nothing for %d s', [IOTimeoutMs div 1000]);
{$ENDIF}
      Break;
    end;
    if Done = Length(Text) then
    begin
      FPending.Add(Method + ' ' + FBaseUrl + '/' + Endpoint);
      Exit;
    end;
    { A kept connection that the listener closed gets one fresh try, if it owes no answers. }
    if Fresh or (FPending.Count > 0) then
      Break;
    Disconnect;
  end;
  Disconnect;
  raise EListenerError.CreateFmt('the connection broke (error %d)', [Error]);
end;

procedure TListenerConnection.AwaitAnswers;
begin
  while FPending.Count > 0 do
    ReadAnswer(True);
end;

procedure TListenerConnection.TakeAnswers;
begin
  while (FPending.Count > 0) and ReadAnswer(False) do
    ;
end;

{ Bytes written that the kernel has not sent yet (it holds them back while the listener acknowledges too
  slowly); 1 when it cannot say. }
function TListenerConnection.Unsent: Integer;
begin
  Result := 1;
{$IFDEF LINUX}
  if (FSocket = nil) or (FpIOCtl(FSocket.Handle, QueuedUnsent, @Result) <> 0) then
    Result := 1;
{$ENDIF}
end;

function TListenerConnection.Request(const Method, Endpoint, Body: string): string;
var
  Kept: Boolean;
begin
  try
    Kept := (FSocket <> nil) and (FPending.Count = 0);
    Write(Method, Endpoint, Body);
    try
      AwaitAnswers;
    except
      { The listener closed a kept connection as the request went out: one fresh try. }
      on EClosedUnanswered do
      begin
        if not Kept then
          raise;
        Write(Method, Endpoint, Body);
        AwaitAnswers;
      end;
    end;
  except
    on E: EListenerError do
    begin
      if Pos(FBaseUrl, E.Message) = 0 then
        E.Message := Method + ' ' + FBaseUrl + '/' + Endpoint + ': ' + E.Message;
      raise;
    end;
  end;
  Result := FAnswer;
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

procedure TListenerConnection.PostResultsAhead(const JsonArray: string);
begin
{$IFDEF LINUX}
  try
    if FPending.Count >= UnreadAnswers then
      TakeAnswers;
    Write('POST', 'tests/results', JsonArray);
    while (FPending.Count > 0) and (Unsent > 0) do
      ReadAnswer(True);
  except
    on E: EListenerError do
    begin
      if Pos(FBaseUrl, E.Message) = 0 then
        E.Message := 'POST ' + FBaseUrl + '/tests/results: ' + E.Message;
      raise;
    end;
  end;
{$ELSE}
  PostResults(JsonArray);
{$ENDIF}
end;

procedure TListenerConnection.Finished;
begin
  Request('POST', 'tests/finished', '');
end;

end.

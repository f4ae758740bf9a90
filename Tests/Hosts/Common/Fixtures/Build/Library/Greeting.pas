unit Greeting;

interface

function GreetingText: string;

implementation

function GreetingText: string;
begin
  Result := 'hello';
end;

end.

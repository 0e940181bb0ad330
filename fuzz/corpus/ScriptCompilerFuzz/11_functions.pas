function Add(a, b: Integer): Integer;
begin
  Result := a + b;
end;

function Fact(n: Integer): Int64;
begin
  if n <= 1 then
    Fact := 1
  else
    Fact := n * Fact(n - 1);
end;

function Fib(n: Integer): Integer;
begin
  if n < 2 then
  begin
    Result := n;
    Exit;
  end;
  Result := Fib(n - 1) + Fib(n - 2);
end;

function Greeting(const Name: string; Polite: Boolean = True): string;
begin
  if Polite then Result := 'Good morning, ' + Name else Result := 'Hi ' + Name;
end;

procedure NoArgs;
begin
  Writeln('no arguments');
end;

function Sign(x: Integer): Integer;
begin
  if x > 0 then Exit(1);
  if x < 0 then Exit(-1);
  Result := 0;
end;

begin
  Writeln(Add(2, 3));
  Writeln(Fact(20));
  Writeln(Fib(20));
  Writeln(Greeting('Anna'));
  Writeln(Greeting('Bob', False));
  NoArgs;
  NoArgs();
  Writeln(Sign(-5), ' ', Sign(0), ' ', Sign(9));
end.

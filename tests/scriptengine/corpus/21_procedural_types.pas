type
  TIntFunc = function(x: Integer): Integer;
  TLogProc = procedure(const s: string);
var
  f: TIntFunc;
  log: TLogProc;

function Double(x: Integer): Integer;
begin
  Result := x * 2;
end;

function Square(x: Integer): Integer;
begin
  Result := x * x;
end;

procedure Print(const s: string);
begin
  Writeln('> ', s);
end;

function Apply(fn: TIntFunc; v: Integer): Integer;
begin
  Result := fn(v);
end;

begin
  f := @Double;
  Writeln(f(21));
  f := Square;
  Writeln(f(9));
  Writeln(Apply(Double, 5), ' ', Apply(@Square, 5));
  log := Print;
  log('through a procedure variable');
  log := nil;
  if not Assigned(log) then Writeln('log cleared');
end.

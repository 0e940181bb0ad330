function Outer(n: Integer): Integer;
var
  total: Integer;

  procedure AddOne(k: Integer);
  begin
    total := total + k;
  end;

  function Twice(k: Integer): Integer;
    function Inner(j: Integer): Integer;
    begin
      Result := j + n;
    end;
  begin
    Result := Inner(k) * 2;
  end;

var
  i: Integer;
begin
  total := 0;
  for i := 1 to n do
    AddOne(i);
  Result := total + Twice(1);
end;

begin
  Writeln(Outer(4));
end.

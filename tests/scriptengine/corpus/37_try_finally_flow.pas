function Find(n: Integer): Integer;
var
  i: Integer;
begin
  Result := -1;
  for i := 0 to 10 do
  begin
    try
      if i = n then
      begin
        Result := i;
        Exit;
      end;
    finally
      if i = n then Writeln('finally on exit at ', i);
    end;
  end;
end;

var
  i: Integer;
begin
  Writeln(Find(3));
  for i := 1 to 3 do
    try
      if i = 2 then Break;
    finally
      Writeln('finally in loop ', i);
    end;
end.

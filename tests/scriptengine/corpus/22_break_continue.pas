var
  i, j, found: Integer;
  s: string;
begin
  s := '';
  for i := 1 to 10 do
  begin
    if i mod 2 = 0 then Continue;
    if i > 7 then Break;
    s := s + IntToStr(i);
  end;
  Writeln(s);
  found := -1;
  for i := 0 to 9 do
    for j := 0 to 9 do
      if i * j = 42 then
      begin
        found := i * 10 + j;
        Break;
      end;
  Writeln(found);
  i := 0;
  while True do
  begin
    Inc(i);
    if i >= 5 then Break;
  end;
  Writeln(i);
  i := 0;
  repeat
    Inc(i, 3);
    if i < 9 then Continue;
    Writeln('repeat at ', i);
  until i > 10;
end.

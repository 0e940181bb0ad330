var
  a: array[1..5] of Integer;
  b: array of string;
  m: array[0..2, 0..2] of Integer;
  c, d: array[0..1] of Integer;
  i, j: Integer;
  e: array of Integer;
begin
  for i := Low(a) to High(a) do
    a[i] := i * 10;
  Writeln(a[1], ' ', a[5], ' ', Length(a), ' ', Low(a), ' ', High(a));
  SetLength(b, 3);
  b[0] := 'zero';
  b[1] := 'one';
  b[2] := 'two';
  Writeln(Length(b), ' ', b[2], ' ', High(b));
  SetLength(b, 4);
  Writeln('[', b[3], '] ', Length(b));
  for i := 0 to 2 do
    for j := 0 to 2 do
      m[i, j] := i * 3 + j;
  Writeln(m[1, 2], ' ', m[2][0]);
  c[0] := 1;
  c[1] := 2;
  d := c;
  d[0] := 99;
  Writeln(c[0], ' ', d[0]);
  e := [5, 6, 7];
  Writeln(Length(e), ' ', e[2]);
  e := Copy(e, 1, 2);
  Writeln(Length(e), ' ', e[0], ' ', e[1]);
end.

var
  a: array[1..3] of Integer;
  i: Integer;
begin
  i := 4;
  Writeln('before');
  a[i] := 1;
  Writeln('not reached');
end.

var
  i, sum: Integer;
  total: Int64;
begin
  sum := 0;
  for i := 1 to 10 do
    sum := sum + i;
  Writeln('sum 1..10 = ', sum);
  total := 0;
  for i := 10 downto 1 do
    total := total + i * i;
  Writeln('squares = ', total);
  i := 0;
  while i < 5 do
    i := i + 2;
  Writeln('while ends at ', i);
  repeat
    i := i - 1;
  until i <= 0;
  Writeln('repeat ends at ', i);
  Writeln(17 div 5, ' ', 17 mod 5, ' ', -17 div 5, ' ', -17 mod 5);
  Writeln(1 shl 10, ' ', 1024 shr 3, ' ', 12 and 10, ' ', 12 or 3, ' ', 12 xor 10);
end.

var
  i: Integer;
  s: Double;
begin
  s := 0;
  for i := 1 to 100000 do
    s := s + 1 / i;
  Writeln(FormatFloat('0.000000', s));
end.

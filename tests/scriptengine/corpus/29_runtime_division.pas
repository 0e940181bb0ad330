var
  a, b: Integer;
begin
  a := 10;
  b := 0;
  Writeln('dividing');
  Writeln(a div b);
end.

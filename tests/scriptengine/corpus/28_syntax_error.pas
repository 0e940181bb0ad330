begin
  Writeln('a')
  Writeln('b');
  if then x;
end.

program Hello;
begin
  Writeln('Hello from the studio');
  Writeln('Two', ' parts ', 3, ' ', True);
end.

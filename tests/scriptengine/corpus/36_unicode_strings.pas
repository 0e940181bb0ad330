var
  a: AnsiString;
  u: UnicodeString;
begin
  a := 'Caf'#233;
  u := 'Caf'#233;
  Writeln(Length(a), ' ', Length(u));
  Writeln(Copy(u, 4, 1) = #233, ' ', Pos(#233, u));
  u := 'Grüße';
  Writeln(Length(u), ' ', Copy(u, 3, 3), ' ', UpperCase('abc'));
end.

var
  s, t: string;
  i: Integer;
begin
  s := 'Radio';
  t := s + ' ' + 'Station';
  Writeln(t, ' has ', Length(t), ' characters');
  Writeln(Copy(t, 7, 7), '|', Copy(t, 1, 5), '|', Copy(t, 20, 3), '|');
  Writeln('Pos of "Sta": ', Pos('Sta', t), ', of "x": ', Pos('x', t));
  Writeln(UpperCase(t), ' ', LowerCase(t));
  Writeln('[', Trim('  padded  '), '][', TrimLeft('  l'), '][', TrimRight('r  '), ']');
  Delete(t, 1, 6);
  Writeln(t);
  Insert('Big ', t, 1);
  Writeln(t);
  Writeln('First char: ', t[1], ', last: ', t[Length(t)]);
  t[1] := 'b';
  Writeln(t);
  s := '';
  for i := 1 to 5 do
    s := s + IntToStr(i) + ',';
  Writeln(s);
  Writeln('It''s ', QuotedStr('quoted'));
  Writeln('Line'#13#10'Break'#9'Tab');
  Writeln(StringOfChar('-', 10));
  Writeln(StringReplace('a-b-c', '-', '+', [rfReplaceAll]), ' ', StringReplace('a-b-c', '-', '+', []));
  Writeln(StringReplace('Hello hello', 'HELLO', 'bye', [rfReplaceAll, rfIgnoreCase]));
  Writeln(CompareText('abc', 'ABC'), ' ', SameText('Abc', 'aBC'), ' ', CompareStr('a', 'b'));
  if 'abc' < 'abd' then Writeln('abc sorts before abd');
end.

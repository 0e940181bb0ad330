var
  b: Byte;
  i: Integer;
  w: Word;
  c: Char;
begin
  b := 250;
  Inc(b, 10);
  Writeln(b);
  b := 255;
  b := b + 1;
  Writeln(b);
  i := 2147483647;
  Inc(i);
  Writeln(i);
  w := 0;
  Dec(w);
  Writeln(w);
  c := 'a';
  Inc(c);
  Writeln(c);
  Writeln(High(Byte), ' ', Low(ShortInt), ' ', High(Word), ' ', High(Integer));
  Writeln(Integer(3000000000), ' ', Byte(300), ' ', Char(66));
end.

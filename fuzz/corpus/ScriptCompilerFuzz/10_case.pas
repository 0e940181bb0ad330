procedure Classify(i: Integer);
begin
  case i of
    0: Writeln(i, ': zero');
    1, 2, 3: Writeln(i, ': small');
    4..9: Writeln(i, ': medium');
  else
    Writeln(i, ': large');
  end;
end;

procedure Named(const s: string);
begin
  case s of
    'play': Writeln('starting');
    'stop', 'halt': Writeln('stopping');
  else
    Writeln('unknown command ', s);
  end;
end;

var
  c: Char;
begin
  Classify(0);
  Classify(2);
  Classify(7);
  Classify(100);
  Named('play');
  Named('halt');
  Named('pause');
  c := 'x';
  case c of
    'a'..'m': Writeln('first half');
    'n'..'z': Writeln('second half');
  end;
end.

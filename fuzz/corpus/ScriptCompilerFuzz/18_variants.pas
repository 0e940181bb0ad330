var
  v, w: Variant;
  s: string;
  i: Integer;
begin
  v := 10;
  w := 2.5;
  Writeln(v + w);
  v := 'abc';
  Writeln(v + 'def');
  v := '12';
  i := v;
  Writeln(i + 1);
  v := True;
  if v then Writeln('variant boolean');
  v := Null;
  if VarIsNull(v) then Writeln('null');
  v := Unassigned;
  if VarIsEmpty(v) then Writeln('empty');
  v := 7;
  s := v;
  Writeln('as string: ', s);
  w := v * 3;
  Writeln(w, ' ', w > 20, ' ', w = 21);
  v := 'text';
  try
    i := v;
  except
    Writeln('conversion error: ', ExceptionMessage);
  end;
end.

var
  a: array[0..1] of Integer;
  i: Integer;
  v: Variant;
begin
  i := 0;
  try
    i := 1 div i;
  except
    on E: EIntError do Writeln('integer error ', E.ClassName);
  end;
  try
    a[i + 5] := 1;
  except
    on E: ERangeError do Writeln('range error: ', E.Message);
  end;
  v := 'abc';
  try
    i := v;
  except
    on E: EVariantError do Writeln('variant error');
  end;
end.

function SafeDiv(a, b: Integer): Integer;
begin
  try
    Result := a div b;
  except
    Result := 0;
  end;
end;

begin
  Writeln(SafeDiv(10, 2), ' ', SafeDiv(1, 0));
  try
    Writeln(StrToInt('12x'));
  except
    on E: Exception do Writeln(E.ClassName, ': ', E.Message);
  end;
end.

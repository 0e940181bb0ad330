procedure Risky(i: Integer);
begin
  if i = 1 then raise Exception.Create('first failure');
  if i = 2 then raise EMessage.Create('message failure');
  if i = 3 then i := i div (i - 3);
  Writeln('risky ', i, ' went fine');
end;

var
  i: Integer;
begin
  for i := 0 to 3 do
  begin
    try
      Risky(i);
    except
      on E: EMessage do Writeln('EMessage: ', E.Message);
      on E: Exception do Writeln(E.ClassName, ': ', E.Message);
    end;
  end;
  try
    try
      raise Exception.Create('inner');
    finally
      Writeln('finally runs');
    end;
  except
    Writeln('caught: ', ExceptionMessage);
  end;
  try
    try
      StrToInt('abc');
    except
      Writeln('converting failed: ', ExceptionMessage);
      raise;
    end;
  except
    on E: EConvertError do Writeln('re-raised as ', E.ClassName);
  end;
  try
    HostRaise('from the host');
  except
    on E: EMessage do Writeln('host raised ', E.Message);
  end;
  try
    RaiseException(erCustomError, 'custom');
  except
    Writeln('RaiseException: ', ExceptionMessage);
  end;
  try
    raise Exception.CreateFmt('formatted %d', [5]);
  except
    on E: Exception do
      if E is EMessage then Writeln('wrong') else Writeln(E.Message);
  end;
  Writeln('done');
end.

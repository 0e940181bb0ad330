procedure Fail;
begin
  raise EMessage.Create('nobody catches this');
end;

begin
  Writeln('start');
  Fail;
  Writeln('never');
end.

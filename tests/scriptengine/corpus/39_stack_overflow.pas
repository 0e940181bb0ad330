function Deep(n: Integer): Integer;
begin
  Result := Deep(n + 1) + 1;
end;

begin
  Writeln('recursing');
  Deep(0);
end.

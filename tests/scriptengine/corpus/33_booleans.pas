var
  a, b: Boolean;
  calls: Integer;

function Touch(v: Boolean): Boolean;
begin
  Inc(calls);
  Result := v;
end;

begin
  a := True;
  b := False;
  Writeln(a and b, ' ', a or b, ' ', a xor b, ' ', not a);
  calls := 0;
  if b and Touch(True) then Writeln('never');
  if a or Touch(True) then Writeln('short circuit, calls = ', calls);
  Writeln((1 < 2) = True, ' ', Ord(a), ' ', Ord(b));
  b := 3 > 2;
  Writeln(b);
end.

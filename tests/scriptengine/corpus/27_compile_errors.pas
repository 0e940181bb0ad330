var
  x: Integer;
begin
  x := UnknownThing;
  y := 3;
  x := 'text';
end.

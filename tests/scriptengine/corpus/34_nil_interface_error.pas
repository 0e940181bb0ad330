var
  items: IStringItems;
begin
  Writeln('calling through nil');
  items.Add('x');
end.

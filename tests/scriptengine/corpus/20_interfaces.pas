var
  list: IStringItems;
  counter: IItemCount;
  i, idx: Integer;
begin
  list := CreateList;
  list.Add('first');
  list.Add('second');
  list.Add('third');
  Writeln(list.GetCount, ' items');
  for i := 0 to list.GetCount - 1 do
    Writeln(i, ': ', list.GetItem(i));
  if list.Find('second', idx) then Writeln('found at ', idx);
  if not list.Find('none', idx) then Writeln('not found: ', idx);
  counter := list;
  Writeln('as parent: ', counter.GetCount);
  list := IStringItems(counter);
  list.Clear;
  Writeln('cleared: ', list.GetCount);
  with list do
  begin
    Add('with');
    Writeln('with: ', GetCount);
  end;
  if counter <> nil then Writeln('assigned');
  list := nil;
  if not Assigned(list) then Writeln('nil now');
  list.Add('boom');
end.

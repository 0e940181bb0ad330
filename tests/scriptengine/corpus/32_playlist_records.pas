type
  TItem = record
    Title: string;
    Seconds: Integer;
  end;
  TItems = array of TItem;

var
  items: TItems;
  total, i: Integer;

procedure AddItem(const t: string; s: Integer);
var
  n: Integer;
begin
  n := Length(items);
  SetLength(items, n + 1);
  items[n].Title := t;
  items[n].Seconds := s;
end;

function FormatDuration(s: Integer): string;
begin
  Result := Format('%d:%.2d', [s div 60, s mod 60]);
end;

procedure SortBySeconds;
var
  i, j: Integer;
  t: TItem;
begin
  for i := 0 to High(items) - 1 do
    for j := i + 1 to High(items) do
      if items[j].Seconds < items[i].Seconds then
      begin
        t := items[i];
        items[i] := items[j];
        items[j] := t;
      end;
end;

begin
  AddItem('Morning news', 300);
  AddItem('Jingle', 12);
  AddItem('Long track', 421);
  AddItem('Ad block', 95);
  SortBySeconds;
  total := 0;
  for i := 0 to High(items) do
  begin
    Writeln(items[i].Title, ' ', FormatDuration(items[i].Seconds));
    total := total + items[i].Seconds;
  end;
  Writeln('total ', FormatDuration(total));
end.

function Join(const parts: array of string; const sep: string): string;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to High(parts) do
  begin
    if i > 0 then Result := Result + sep;
    Result := Result + parts[i];
  end;
end;

function Reverse(const s: string): string;
var
  i: Integer;
begin
  Result := '';
  for i := Length(s) downto 1 do
    Result := Result + s[i];
end;

function CountChar(const s: string; c: Char): Integer;
var
  i: Integer;
begin
  Result := 0;
  for i := 1 to Length(s) do
    if s[i] = c then Inc(Result);
end;

var
  csv: string;
  i: Integer;
begin
  Writeln(Join(['artist', 'title', 'album'], ';'));
  Writeln(Reverse('playout'));
  csv := '';
  for i := 1 to 20 do
    csv := csv + IntToStr(i * i) + ',';
  Writeln(csv);
  Writeln(CountChar(csv, ','));
  Writeln(Length(csv));
end.

procedure Swap(var a, b: Integer);
var
  t: Integer;
begin
  t := a;
  a := b;
  b := t;
end;

procedure Split(const s: string; out Left, Right: string);
var
  p: Integer;
begin
  p := Pos('=', s);
  Left := Copy(s, 1, p - 1);
  Right := Copy(s, p + 1, Length(s));
end;

procedure Grow(var list: array of Integer);
begin
end;

procedure AddItem(var arr: TIntegerArray; v: Integer);
begin
  SetLength(arr, Length(arr) + 1);
  arr[High(arr)] := v;
end;

var
  x, y: Integer;
  k, v: string;
  items: TIntegerArray;
  major, minor, rel, build: Integer;
  beta: string;
begin
  x := 1;
  y := 2;
  Swap(x, y);
  Writeln(x, ' ', y);
  Split('artist=Someone', k, v);
  Writeln(k, ' -> ', v);
  AddItem(items, 4);
  AddItem(items, 8);
  Writeln(Length(items), ' ', items[0] + items[1]);
  beta := 'pre-';
  GetProductVersion(major, minor, rel, build, beta);
  Writeln(major, '.', minor, '.', rel, '.', build, ' ', beta);
end.

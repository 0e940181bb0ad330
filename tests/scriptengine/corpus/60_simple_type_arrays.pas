{ Arrays of integers, characters, enumerations, Booleans and floats: every
  way of reading, writing and passing their elements. }
type
  TColor3 = (cRed, cGreen, cBlue);
  TRow = array of Double;
  THolder = record Name: string; Values: array of Integer; end;
var
  a, b: array of Integer;
  f: array of array of Double;
  flags: array of Boolean;
  chars: array of Char;
  colors: array of TColor3;
  bytes: array of Byte;
  r: THolder;
  v: Variant;
  i, j: Integer;
  s: string;
  total: Double;

procedure Twice(var x: Integer);
begin
  x := x * 2;
end;

procedure Swap(var x, y: Integer);
var t: Integer;
begin
  t := x; x := y; y := t;
end;

procedure Halve(var d: Double);
begin
  d := d / 2;
end;

procedure Grow(var arr: array of Integer; n: Integer);
begin
  SetLength(arr, n);
end;

function Squares(n: Integer): array of Integer;
var k: Integer;
begin
  SetLength(Result, n);
  for k := 0 to n - 1 do Result[k] := k * k;
end;

function Sum(const arr: array of Integer): Integer;
var k: Integer;
begin
  Result := 0;
  for k := 0 to High(arr) do Result := Result + arr[k];
end;

begin
  SetLength(a, 5);
  Writeln(Length(a), ' ', High(a), ' ', a[0], ' ', a[4]);
  for i := 0 to 4 do a[i] := i + 10;
  Inc(a[1]); Dec(a[2], 5); Inc(a[3], 100);
  Twice(a[4]);
  Swap(a[0], a[1]);
  Writeln(a[0], ' ', a[1], ' ', a[2], ' ', a[3], ' ', a[4]);
  a[0] += 5; a[1] -= 1;
  Writeln(a[0], ' ', a[1], ' ', Sum(a));
  { Sharing and copying }
  b := a;
  b[2] := 99;
  Writeln(a[2]);
  SetLength(b, 6);
  b[2] := 1;
  Writeln(a[2], ' ', b[2], ' ', b[5], ' ', Length(b));
  b := Copy(a, 1, 2);
  Writeln(Length(b), ' ', b[0], ' ', b[1]);
  b := Squares(5);
  Writeln(b[4], ' ', Sum(Squares(4)), ' ', Squares(3)[2]);
  Grow(b, 7);
  Writeln(Length(b), ' ', b[6]);
  b := [3, 1, 2];
  Writeln(Length(b), ' ', b[0] + b[1] + b[2]);
  Writeln(Format('%d-%d-%d', [b[0], b[1], b[2]]));
  { Two dimensions }
  SetLength(f, 3);
  for i := 0 to 2 do
  begin
    SetLength(f[i], 4);
    for j := 0 to 3 do f[i][j] := i * 0.5 + j;
  end;
  Halve(f[2][3]);
  total := 0;
  for i := 0 to 2 do
    for j := 0 to High(f[i]) do total := total + f[i, j];
  Writeln(total, ' ', f[2][3]);
  { Other simple types }
  SetLength(flags, 3);
  flags[1] := True;
  Writeln(flags[0], ' ', flags[1], ' ', not flags[2]);
  SetLength(chars, 2);
  chars[0] := 'x'; chars[1] := Chr(Ord(chars[0]) + 1);
  Writeln(chars[0], chars[1], ' ', Ord(chars[1]));
  SetLength(colors, 2);
  colors[1] := cBlue;
  Writeln(Ord(colors[0]), ' ', Ord(colors[1]), ' ', colors[1] = cBlue);
  SetLength(bytes, 1);
  bytes[0] := 250;
  Inc(bytes[0], 10);
  Writeln(bytes[0]);
  { In a record and a Variant }
  SetLength(r.Values, 2);
  r.Values[1] := 7;
  Writeln(r.Values[1], ' ', Length(r.Values));
  v := a;
  Writeln(Length(v));
  { Out and var arguments of a host function }
  s := 'v';
  GetProductVersion(a[0], a[1], a[2], a[3], s);
  Writeln(a[0], a[1], a[2], a[3], ' ', s);
  { Bounds }
  try
    a[5] := 1;
  except
    Writeln('caught: ', ExceptionMessage);
  end;
  SetLength(a, 0);
  try
    i := a[0];
  except
    Writeln('caught: ', ExceptionMessage);
  end;
  Writeln(Length(a), ' ', High(a));
end.

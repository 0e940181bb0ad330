const
  MAX_ITEMS = 5;
  GREETING = 'Hi';
  RATIO = 1.5;
  FLAGS = [1, 3];
  DOUBLED = MAX_ITEMS * 2;
  NAMES: array[0..2] of string = ('zero', 'one', 'two');
type
  TSmall = 1..10;
  TIndex = Integer;
  TList = array[1..MAX_ITEMS] of TIndex;
var
  l: TList;
  s: TSmall;
begin
  Writeln(MAX_ITEMS, ' ', GREETING, ' ', RATIO, ' ', DOUBLED);
  if 3 in FLAGS then Writeln('flag 3');
  Writeln(NAMES[1], ' ', Length(NAMES));
  l[MAX_ITEMS] := 9;
  Writeln(l[5]);
  s := 4;
  Writeln(s);
end.

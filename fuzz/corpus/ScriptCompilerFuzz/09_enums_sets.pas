type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);
  TDays = set of TDay;
var
  d: TDay;
  weekend, work: TDays;
  chars: set of Char;
begin
  weekend := [Sat, Sun];
  work := [Mon..Fri];
  d := Wed;
  Writeln(Ord(d), ' ', Ord(High(TDay)), ' ', Ord(Low(TDay)));
  if d in work then Writeln('Wed is a work day');
  if not (d in weekend) then Writeln('Wed is no weekend day');
  Include(weekend, Fri);
  if Fri in weekend then Writeln('long weekend');
  Exclude(weekend, Fri);
  if weekend = [Sat, Sun] then Writeln('back to normal');
  if [Sat] <= weekend then Writeln('subset');
  work := work + weekend;
  if Sun in work then Writeln('union holds Sun');
  work := work - [Mon];
  if not (Mon in work) then Writeln('difference drops Mon');
  work := work * [Mon, Tue];
  if work = [Tue] then Writeln('intersection is Tue');
  chars := ['a'..'z', '_'];
  if ('q' in chars) and not ('Q' in chars) then Writeln('char sets work');
  for d := Mon to Wed do
    Write(Ord(d));
  Writeln;
  d := Succ(d);
  Writeln(Ord(d));
  if 3 in [1, 3, 5] then Writeln('literal set');
end.

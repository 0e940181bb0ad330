var
  d: TDateTime;
  y, m, dd: Word;
  h, n, s, ms: Word;
begin
  d := EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250);
  Writeln(FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', d));
  Writeln(FormatDateTime('dd/mm/yy', d), ' ', FormatDateTime('dddd d mmmm yyyy', d));
  DecodeDate(d, y, m, dd);
  DecodeTime(d, h, n, s, ms);
  Writeln(y, ' ', m, ' ', dd, ' ', h, ' ', n, ' ', s, ' ', ms);
  Writeln(DayOfWeek(d));
  Writeln(DateToStr(EncodeDate(1999, 12, 31)), ' ', TimeToStr(EncodeTime(8, 5, 0, 0)));
  Writeln(Trunc(EncodeDate(1900, 1, 1)));
  if Now > EncodeDate(2020, 1, 1) then Writeln('now is after 2020');
  try
    EncodeDate(2023, 2, 29);
  except
    Writeln('invalid date refused');
  end;
end.

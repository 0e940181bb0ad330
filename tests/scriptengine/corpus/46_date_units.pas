// The date functions scripts use daily, on fixed moments.
var
  d, t: TDateTime;
  y, m, dd, h, n, s, ms: Word;

begin
  d := EncodeDateTime(2024, 1, 31, 22, 30, 15, 250);
  Writeln(FormatDateTime('yyyy-mm-dd hh:nn:ss.zzz', d));
  Writeln('IncDay ' + FormatDateTime('yyyy-mm-dd hh:nn', IncDay(d)));
  Writeln('IncDay -31 ' + FormatDateTime('yyyy-mm-dd hh:nn', IncDay(d, -31)));
  Writeln('IncHour 2 ' + FormatDateTime('yyyy-mm-dd hh:nn', IncHour(d, 2)));
  Writeln('IncMinute -45 ' + FormatDateTime('yyyy-mm-dd hh:nn', IncMinute(d, -45)));
  Writeln('IncSecond 50 ' + FormatDateTime('hh:nn:ss', IncSecond(d, 50)));
  Writeln('IncWeek ' + FormatDateTime('yyyy-mm-dd', IncWeek(d)));
  Writeln('IncMonth ' + FormatDateTime('yyyy-mm-dd hh:nn', IncMonth(d)));
  Writeln('IncMonth 13 ' + FormatDateTime('yyyy-mm-dd', IncMonth(d, 13)));
  Writeln('IncMonth -2 ' + FormatDateTime('yyyy-mm-dd', IncMonth(d, -2)));
  Writeln('IncYear of Feb 29 ' + FormatDateTime('yyyy-mm-dd', IncYear(EncodeDate(2024, 2, 29))));
  t := EncodeDateTime(2024, 3, 2, 22, 30, 14, 0);
  Writeln('DaysBetween ' + IntToStr(DaysBetween(d, t)) + ' ' + IntToStr(DaysBetween(t, d)));
  Writeln('HoursBetween ' + IntToStr(HoursBetween(d, t)));
  Writeln('MinutesBetween ' + IntToStr(MinutesBetween(EncodeTime(10, 0, 0, 0), EncodeTime(11, 29, 59, 999))));
  Writeln('SecondsBetween ' + IntToStr(SecondsBetween(d, IncSecond(d, 90))));
  Writeln('WeeksBetween ' + IntToStr(WeeksBetween(d, t)));
  DecodeDateTime(d, y, m, dd, h, n, s, ms);
  Writeln(Format('DecodeDateTime %d %d %d %d %d %d %d', [y, m, dd, h, n, s, ms]));
  DecodeDate(d, y, m, dd);
  DecodeTime(d, h, n, s, ms);
  Writeln(Format('DecodeDate %d-%d-%d DecodeTime %d:%d:%d.%d', [y, m, dd, h, n, s, ms]));
  Writeln(Format('Of %d %d %d %d %d %d %d', [YearOf(d), MonthOf(d), DayOf(d), HourOf(d), MinuteOf(d), SecondOf(d),
                                             MilliSecondOf(d)]));
  Writeln(Format('DayOfTheWeek %d DayOfWeek %d DayOfTheYear %d', [DayOfTheWeek(d), DayOfWeek(d),
                                                                 DayOfTheYear(EncodeDate(2024, 12, 31))]));
  Writeln(Format('DaysInMonth %d %d %d', [DaysInMonth(EncodeDate(2024, 2, 1)), DaysInAMonth(2023, 2), DaysInAMonth(2024, 4)]));
  Writeln('IsLeapYear ' + BoolToStr(IsLeapYear(2000), True) + ' ' + BoolToStr(IsLeapYear(1900), True));
  Writeln('StartOfTheDay ' + FormatDateTime('yyyy-mm-dd hh:nn:ss', StartOfTheDay(d)) + ' EndOfTheDay ' +
          FormatDateTime('hh:nn:ss.zzz', EndOfTheDay(d)));
  Writeln('DateOf ' + FormatDateTime('yyyy-mm-dd hh:nn', DateOf(d)) + ' TimeOf ' + FormatDateTime('hh:nn:ss', TimeOf(d)));
  Writeln('IsSameDay ' + BoolToStr(IsSameDay(d, StartOfTheDay(d)), True) + ' ' + BoolToStr(IsSameDay(d, t), True));
  Writeln(Format('Compare %d %d %d', [CompareDateTime(d, t), CompareDate(t, d), CompareDate(d, IncHour(d, 1))]));
  if TryEncodeDate(2023, 2, 29, t) then Writeln('2023-02-29 encoded') else Writeln('2023-02-29 refused');
  if TryEncodeTime(23, 59, 59, 999, t) then Writeln('TryEncodeTime ' + FormatDateTime('hh:nn:ss.zzz', t));
  try
    EncodeDate(2023, 2, 29);
  except
    Writeln(ExceptionClassName + ': ' + ExceptionMessage);
  end;
end.

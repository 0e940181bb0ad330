var
  d: Double;
  n: Integer;
begin
  Writeln(IntToStr(-42), ' ', StrToInt('123') + 1, ' ', StrToIntDef('x', 7), ' ', StrToInt('$FF'));
  Writeln(FloatToStr(1.5), ' ', FloatToStr(0.1 + 0.2), ' ', FloatToStr(100), ' ', FloatToStr(1e20), ' ', FloatToStr(-2.5e-7));
  d := StrToFloat('3.25');
  Writeln(d * 2);
  Writeln(Round(2.5), ' ', Round(3.5), ' ', Round(-2.6), ' ', Trunc(2.9), ' ', Trunc(-2.9));
  Writeln(IntToHex(255, 4), ' ', IntToHex(48879, 1));
  Writeln(BoolToStr(True, True), ' ', BoolToStr(False, True), ' ', BoolToStr(True));
  n := Ord('A');
  Writeln(n, ' ', Chr(n + 1), ' ', Ord(True), ' ', Succ('a'), ' ', Pred(10));
  Writeln(FormatFloat('0.00', 3.14159), ' ', FormatFloat('#,##0.0', 1234567.89), ' ', FormatFloat('0', 2.5));
  Writeln(Int(3.7), ' ', Frac(0.25), ' ', Sqrt(16), ' ', Abs(-3), ' ', Abs(-2.5), ' ', Sqr(5));
  Writeln(Min(3, 4), ' ', Max(3, 4), ' ', Max(2.5, 1));
  Writeln(Odd(3), ' ', Odd(4));
end.

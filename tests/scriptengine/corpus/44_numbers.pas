// Numbers as Pascal Script computes them: each line is one case of the
// table, its expected value in 44_numbers.out worked out from the rules
// (Integer 32-bit, Cardinal 32-bit unsigned, Int64 64-bit, each wrapping;
// halves rounded away from zero; StrToInt within Integer's range).
var
  i, a, m: Integer;
  c: Cardinal;
  i64: Int64;
  b: Byte;
  w: Word;

procedure Row(iCase, iValue: string);
begin
  Writeln(iCase + ' = ' + iValue);
end;

procedure RowStrToInt(iText: string);
begin
  try
    Row('StrToInt(''' + iText + ''')', IntToStr(StrToInt(iText)));
  except
    Row('StrToInt(''' + iText + ''')', ExceptionClassName + ': ' + ExceptionMessage);
  end;
end;

begin
  i := MaxInt;
  a := 21;
  m := -2147483648;
  c := 0;
  i64 := MaxInt;
  b := 200;
  w := 65535;
  Row('MaxInt + 1', IntToStr(MaxInt + 1));
  Row('i + 1', IntToStr(i + 1));
  Row('i * 2', IntToStr(i * 2));
  Row('1000000000 * 3', IntToStr(1000000000 * 3));
  Row('Int64(1000000000) * 3', IntToStr(Int64(1000000000) * 3));
  Row('i64 + 1', IntToStr(i64 + 1));
  Row('i + i64', IntToStr(i + i64));
  Row('-m', IntToStr(-m));
  Row('m - 1', IntToStr(m - 1));
  Row('m div -1', IntToStr(m div -1));
  Row('c - 1', IntToStr(c - 1));
  c := 4294967295;
  Row('c + 1', IntToStr(c + 1));
  Row('c div 2', IntToStr(c div 2));
  Row('c + a', IntToStr(c + a));
  Row('not Cardinal(0)', IntToStr(not Cardinal(0)));
  Row('not 0', IntToStr(not 0));
  Row('b + b', IntToStr(b + b));
  Row('w * w', IntToStr(w * w));
  Row('(-1) shr 28', IntToStr((-1) shr 28));
  Row('1 shl 31', IntToStr(1 shl 31));
  Row('1 shl 32', IntToStr(1 shl 32));
  Row('Int64(1) shl 40', IntToStr(Int64(1) shl 40));
  Row('$FFFFFFFF', IntToStr($FFFFFFFF));
  Row('a * -2', IntToStr(a * -2));
  Row('a - -2', IntToStr(a - -2));
  Row('a div +4', IntToStr(a div +4));
  Row('2.5 * -a', FloatToStr(2.5 * -a));
  Row('-a * -a', IntToStr(-a * -a));
  Row('Format %.0f|%.1f', Format('%.0f|%.1f', [2.5, 0.25]));
  Row('Format %.0f of -2.5', Format('%.0f', [-2.5]));
  Row('Format %.1f of 0.05', Format('%.1f', [0.05]));
  Row('Format %.2f of 9.995', Format('%.2f', [9.995]));
  Row('Format %.1f of 1e20', Format('%.1f', [1e20]));
  Row('Format %x of -1', Format('%x', [-1]));
  Row('Format %x of 255', Format('%x', [255]));
  Row('Format %x of Int64 2^32', Format('%x', [Int64(4294967296)]));
  Row('FormatFloat 0 of 2.5', FormatFloat('0', 2.5));
  Row('FormatFloat 0 of 3.5', FormatFloat('0', 3.5));
  Row('FormatFloat 0.0 of 0.25', FormatFloat('0.0', 0.25));
  Row('FormatFloat #,##0.00 of 1234567.125', FormatFloat('#,##0.00', 1234567.125));
  Row('FormatFloat 0.00 of 0.285', FormatFloat('0.00', 0.285));
  Row('IntToHex(-1, 2)', IntToHex(-1, 2));
  Row('IntToHex(255, 4)', IntToHex(255, 4));
  Row('IntToHex(-1, 16)', IntToHex(-1, 16));
  RowStrToInt('3000000000');
  RowStrToInt('-2147483648');
  RowStrToInt('2147483648');
  RowStrToInt(' 42');
  RowStrToInt('42 ');
  RowStrToInt('$FF');
  RowStrToInt('$FFFFFFFF');
  RowStrToInt('0x10');
  RowStrToInt('');
  Row('StrToIntDef(''42 '', -3)', IntToStr(StrToIntDef('42 ', -3)));
  Row('StrToIntDef(''3000000000'', -3)', IntToStr(StrToIntDef('3000000000', -3)));
  Row('StrToInt64(''3000000000'')', IntToStr(StrToInt64('3000000000')));
  Row('AnsiUpperCase(''café'')', AnsiUpperCase('café'));
  Row('AnsiLowerCase(''ÄÖÜ STRASSE'')', AnsiLowerCase('ÄÖÜ STRASSE'));
  Row('UpperCase(''café'')', UpperCase('café'));
  Row('AnsiSameText(''Ärger'', ''ärger'')', BoolToStr(AnsiSameText('Ärger', 'ärger'), True));
  Row('ExtractFileName(''/x/a:b.txt'')', ExtractFileName('/x/a:b.txt'));
  Row('ExtractFilePath(''/x/a:b.txt'')', ExtractFilePath('/x/a:b.txt'));
  Row('ExtractFileExt(''/x/a:b.txt'')', ExtractFileExt('/x/a:b.txt'));
end.

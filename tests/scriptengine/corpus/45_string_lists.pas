// TStringList as station scripts use it: adding, reading by index and by
// name, text forms, sorting and finding; errors are script exceptions.
var
  sl, other: TStringList;
  i, at: Integer;
  s: string;

procedure Show(iCase: string; iList: TStrings);
var
  k: Integer;
  line: string;
begin
  line := iCase + ' [' + IntToStr(iList.Count) + ']';
  for k := 0 to iList.Count - 1 do
    line := line + ' <' + iList[k] + '>';
  Writeln(line);
end;

begin
  sl := TStringList.Create;
  try
    sl.Add('News');
    sl.Add('jingle');
    i := sl.Add('Ad break');
    Writeln('Add returns ' + IntToStr(i));
    sl.Insert(0, 'Intro');
    Show('added', sl);
    Writeln('Strings[1] = ' + sl.Strings[1] + ', IndexOf JINGLE = ' + IntToStr(sl.IndexOf('JINGLE')));
    sl[1] := 'Headlines';
    sl.Delete(3);
    sl.Exchange(0, 2);
    Show('changed', sl);
    Writeln('CommaText = ' + sl.CommaText);
    sl.CommaText := 'one,"two words",three,"say ""hi"""';
    Show('from CommaText', sl);
    sl.Text := 'a' + #13#10 + 'b' + #10 + 'c';
    Show('from Text', sl);
    s := sl.Text;
    Writeln('Text has ' + IntToStr(Length(s)) + ' characters');
    sl.Clear;
    sl.Values['Artist'] := 'Nina';
    sl.Values['Title'] := 'Song';
    sl.Add('Year=1999');
    Writeln('Values: ' + sl.Values['artist'] + ' / ' + sl.Values['Title'] + ' / ' + sl.Names[2] + ' = ' +
            sl.ValueFromIndex[2] + ' / IndexOfName Year = ' + IntToStr(sl.IndexOfName('YEAR')));
    sl.Values['Title'] := '';
    Show('value removed', sl);
    sl.Delimiter := ';';
    sl.StrictDelimiter := True;
    sl.DelimitedText := 'x y;z';
    Show('from DelimitedText', sl);
    sl.Clear;
    sl.Sorted := True;
    sl.Add('delta');
    sl.Add('Alpha');
    sl.Add('charlie');
    sl.Add('bravo');
    sl.Add('alpha');
    Show('sorted, duplicates ignored', sl);
    if sl.Find('CHARLIE', at) then Writeln('Find CHARLIE at ' + IntToStr(at));
    if not sl.Find('beta', at) then Writeln('beta belongs at ' + IntToStr(at));
    other := TStringList.Create;
    other.AddStrings(sl);
    other.Sorted := False;
    other.Move(0, 3);
    Show('moved copy', other);
    Writeln('Equals ' + BoolToStr(other.Equals(sl), True));
    other.Assign(sl);
    Writeln('Equals after Assign ' + BoolToStr(other.Equals(sl), True));
    other.Free;
    try
      sl.Insert(0, 'not allowed');
    except
      Writeln(ExceptionClassName + ': ' + ExceptionMessage);
    end;
    try
      Writeln(sl[10]);
    except
      Writeln(ExceptionClassName + ': ' + ExceptionMessage);
    end;
    sl.Duplicates := dupError;
    try
      sl.Add('Bravo');
    except
      Writeln(ExceptionClassName + ': ' + ExceptionMessage);
    end;
  finally
    sl.Free;
  end;
end.

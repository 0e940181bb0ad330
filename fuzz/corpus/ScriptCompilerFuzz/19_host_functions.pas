var
  n: Integer;
  s: TPlayerState;
begin
  n := GetCount;
  Writeln('count ', n, ' ', GetCount + 1);
  Writeln(AddInts(40, 2));
  SystemLog('hello log');
  s := GetPlayerState;
  if s = psPlaying then Writeln('playing ', Ord(psPlaying));
  Writeln(MAX_REGION, ' ', ccGUI, ' ', cdForceUpdate);
end.

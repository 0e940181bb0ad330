var
  n: TNodeData;
  t: TTimeValue;
  id: TObjectID;
  states: TPlayerStates;
begin
  n.Caption := 'Node caption';
  n.Duration := 12.5;
  n.SubType := 2;
  Writeln(NodeCaption(n), ' ', n.Duration);
  t := 1.25;
  id := 9000000000;
  Writeln(t * 2, ' ', id + 1);
  states := [psPlaying, psPaused];
  if psPlaying in states then Writeln('playing in states');
  if not (psEmpty in states) then Writeln('empty not in states');
end.

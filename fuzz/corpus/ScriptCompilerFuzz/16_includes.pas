{$I helpers.inc}
{$INCLUDE 'constants.inc'}
begin
  Writeln(Shout('included'));
  Writeln('Station: ', STATION_NAME);
end.

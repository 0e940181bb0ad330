{$DEFINE DEBUG}
begin
{$IFDEF DEBUG}
  Writeln('debug on');
{$ELSE}
  Writeln('debug off');
{$ENDIF}
{$IFNDEF RELEASE}
  Writeln('not a release');
{$ENDIF}
{$IFDEF TESSARON}
  Writeln('host define seen');
{$ENDIF}
{$UNDEF DEBUG}
{$IFDEF DEBUG}
  Writeln('still debug');
{$ELSE}
  Writeln('debug undefined');
{$ENDIF}
{$IFDEF OUTER}
  {$IFDEF DEBUG} Writeln('never'); {$ENDIF}
{$ELSE}
  {$IFNDEF DEBUG} Writeln('nested conditions'); {$ENDIF}
{$ENDIF}
end.

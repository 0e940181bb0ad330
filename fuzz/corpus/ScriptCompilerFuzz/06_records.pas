type
  TSong = record
    Artist: string;
    Title: string;
    Duration: Double;
    Plays: Integer;
  end;
  TPair = record
    A, B: TSong;
  end;
var
  s, t: TSong;
  p: TPair;

procedure Show(const x: TSong);
begin
  Writeln(x.Artist, ' - ', x.Title, ' (', FloatToStr(x.Duration), 's, ', x.Plays, ' plays)');
end;

procedure Play(var x: TSong);
begin
  x.Plays := x.Plays + 1;
end;

function Make(const iArtist, iTitle: string; iDuration: Double): TSong;
begin
  Result.Artist := iArtist;
  Result.Title := iTitle;
  Result.Duration := iDuration;
  Result.Plays := 0;
end;

begin
  s := Make('Band', 'Song', 181.5);
  t := s;
  t.Title := 'Other song';
  Play(s);
  Play(s);
  Show(s);
  Show(t);
  p.A := s;
  p.B := t;
  p.A.Plays := 100;
  Writeln(s.Plays, ' ', p.A.Plays, ' ', p.B.Title);
  with p.B do
  begin
    Artist := 'With artist';
    Plays := 7;
  end;
  Show(p.B);
end.

program HourlyReport;
{ A script in the style stations write: builds a report of the hour. }
const
  HOUR_ITEMS = 4;
type
  TKind = (kMusic, kJingle, kNews);
  TEntry = record
    Kind: TKind;
    Name: string;
    Length: Integer;
  end;
var
  entries: array[1..HOUR_ITEMS] of TEntry;
  counts: array[TKind] of Integer;
  k: TKind;
  i, music: Integer;
  report: string;

function KindName(k: TKind): string;
begin
  case k of
    kMusic: Result := 'music';
    kJingle: Result := 'jingle';
    kNews: Result := 'news';
  end;
end;

procedure SetEntry(i: Integer; k: TKind; const n: string; l: Integer);
begin
  entries[i].Kind := k;
  entries[i].Name := n;
  entries[i].Length := l;
end;

begin
  SetEntry(1, kNews, 'Top of the hour', 180);
  SetEntry(2, kJingle, 'Station ID', 8);
  SetEntry(3, kMusic, 'Track A', 215);
  SetEntry(4, kMusic, 'Track B', 199);
  for k := kMusic to kNews do
    counts[k] := 0;
  music := 0;
  for i := 1 to HOUR_ITEMS do
    with entries[i] do
    begin
      Inc(counts[Kind]);
      if Kind = kMusic then music := music + Length;
    end;
  report := '';
  for k := Low(TKind) to High(TKind) do
    report := report + Format('%s=%d ', [KindName(k), counts[k]]);
  SystemLog(Trim(report));
  SystemLog('music seconds: ' + IntToStr(music));
end.

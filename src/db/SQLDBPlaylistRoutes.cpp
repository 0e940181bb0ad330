// Routes of the SQL back end: the hour playlists of each station (master
// playlist and numbered sub-playlists per hour), the attributes of an hour,
// the overview of filled hours, and the play log.
#include <algorithm>
#include <string>

#include "db/DBDocuments.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBItemRows.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"
#include "framework/Enum.h"
#include "framework/UpdateScope.h"
#include "interfaces/Strings.h"
#include "model/Playlist.h"

namespace tessaron {

namespace dbplaylistroutes {

// The sub-playlist of a path group; 0 (the master playlist) when absent.
int32_t SubPlaylistGroup(const TDBRequest& r, size_t iGroup) {
  // The hour routes make the number after the hour optional: a path that ends with the hour leaves
  // the group empty and means 0, one that goes on with "/2" gives 2.
  return r.Group(iGroup).empty() ? 0 : r.GroupInt(iGroup);
}

// Counterpart of SubPlaylistGroup for routes that take the number as a request parameter; an empty
// text means the master playlist here too.
int32_t SubPlaylistParam(const TDBRequest& r) {
  const std::string text = r.Param("subplaylist");
  return text.empty() ? 0 : DocStrToInt(text);
}

// The count route requires the sub-playlist number, so group 5 is read directly, without the
// default of SubPlaylistGroup.
TRef<IPersistentStorage> GetHourCount(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s =
      r.Prepare("SELECT COUNT(*) FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist");
  s->SetIntByName("station", r.Station());
  s->SetTimestampByName("slot", r.GroupSlot(1));
  s->SetIntByName("subplaylist", r.GroupInt(5));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so an unfilled hour
  // answers 0 and not an error.
  return DBNumberNode(rows->First() ? double(rows->GetInt(1)) : 0);
}

// Attributes belong to the hour as a whole: their rows are keyed by station and slot, and the
// sub-playlist number in the path takes no part in the query.
TRef<IPersistentStorage> GetHourAttributes(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s =
      r.Prepare("SELECT name, value FROM playlist_attributes WHERE station=:station AND slot=:slot ORDER BY name");
  s->SetIntByName("station", r.Station());
  s->SetTimestampByName("slot", r.GroupSlot(1));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentObject> result = DBNewObject();
  while (rows->Next()) result->SetString(rows->GetString(1), rows->GetString(2));
  return result;
}

TRef<IPersistentStorage> GetHour(TDBRequest& r) {
  // ReadDBPlaylistRows expects the columns in this order, starting with item ID, XML, timing key
  // and fixed time, so a new column belongs at the end. ORDER BY pos restores the sequence PutHour
  // stored.
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "SELECT item, xmldata, timing, fixtime, metadata FROM playlist WHERE station=:station AND slot=:slot AND "
      "subplaylist=:subplaylist ORDER BY pos");
  s->SetIntByName("station", r.Station());
  s->SetTimestampByName("slot", r.GroupSlot(1));
  // Group 5 of this route is the optional part with its slash ("/2"), group 6 the digits alone
  // ("2").
  s->SetIntByName("subplaylist", SubPlaylistGroup(r, 6));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPlaylist> playlist = CreatePlaylist(r.Instance());
  ReadDBPlaylistRows(r, *rows, playlist);
  return playlist->Save(0);
}

TRef<IPersistentStorage> GetHourSummaries(TDBRequest& r) {
  // An entry's own duration wins over the library's. The LEFT JOIN keeps entries that have no
  // `items` row: with an inner join, items stored as XML alone would drop out of count and sum.
  // Two entries, one stored with 180 and one with NULL whose library item lasts 200, give a count
  // of 2 and a duration of 380. Hours without entries form no group and are absent from the
  // answer.
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "SELECT p.slot, COUNT(p.pos), SUM(COALESCE(p.duration, i.duration)) FROM playlist p LEFT JOIN items i ON "
      "i.idx=p.item WHERE p.station=:station AND p.subplaylist=:subplaylist AND p.slot >= :slot1 AND p.slot < "
      ":slot2 GROUP BY p.slot ORDER BY p.slot");
  s->SetIntByName("station", r.Station());
  s->SetIntByName("subplaylist", SubPlaylistParam(r));
  // The range includes "from" and excludes "to": 13:00 to 15:00 covers the hours 13 and 14, so
  // adjoining ranges never report an hour twice.
  s->SetTimestampByName("slot1", DocParseDateTime(r.Param("from")));
  s->SetTimestampByName("slot2", DocParseDateTime(r.Param("to")));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("Time", DBDateTimeText(*rows, 1));
    o->SetNumber("ItemCount", double(rows->GetInt(2)));
    o->SetNumber("Duration", rows->GetFloat(3));
  }
  return result;
}

// Replaces the whole set of attributes: a name missing from the upload is gone afterwards, and an
// empty object clears the hour.
TRef<IPersistentStorage> PutHourAttributes(TDBRequest& r) {
  const TDateTime slot = r.GroupSlot(1);
  TRef<IPersistentObject> doc = r.UploadObject();
  // Slot and upload are read before this point, so a request that fails there has deleted nothing.
  // The delete has to come first, or it would take the new rows with it.
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> d = r.Prepare("DELETE FROM playlist_attributes WHERE station=:station AND slot=:slot");
    d->SetIntByName("station", r.Station());
    d->SetTimestampByName("slot", slot);
    d->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> s = r.Prepare(
        "INSERT INTO playlist_attributes (station, slot, name, value) VALUES (:station, :slot, :name, :value)");
    TRef<IStrings> names = doc->GetNames();
    for (int32_t i = 0; i < names->GetCount(); ++i) {
      s->SetIntByName("station", r.Station());
      s->SetTimestampByName("slot", slot);
      s->SetStringByName("name", names->GetItem(i));
      // Values are stored as text whatever their type in the upload, and GetHourAttributes returns
      // them as strings.
      s->SetStringByName("value", doc->GetValue(names->GetItem(i))->AsString()->GetValue());
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

// The values of entry row n: the parameters named by the column and n.
void BindHourEntry(ISQLPreparedStatement& s, const std::string& n, const TRef<IPlaylistItem>& iItem,
                   const TRef<IPlaylistItemMetadata>& iMetadata) {
  // The insert names every column's parameter for each row, so each branch below binds a value or
  // a typed NULL. With n = "3" this one is "duration3". GetHourSummaries prefers this stored
  // duration to the library's.
  s.SetFloatByName("duration" + n, iItem->GetEffectivePlaybackDuration());
  const std::string dbID = iItem->GetDatabaseID();
  // An entry is stored in one of three forms: an item without a database ID as its full XML, a
  // customised library item as ID plus the XML without the fields the library holds, and a plain
  // library item as its ID alone, so that reading the hour takes its data from the library.
  if (dbID.empty()) {
    s.SetNullByName("item" + n, ftInteger);
    s.SetStringByName("xmltype" + n, DBItemClassID(iItem));
    s.SetMemoByName("xmldata" + n, iItem->GetXML(false));
  } else {
    s.SetIntByName("item" + n, DocStrToInt(dbID));
    if (iItem->GetCustomized()) {
      s.SetStringByName("xmltype" + n, DBItemClassID(iItem));
      s.SetMemoByName("xmldata" + n, iItem->GetFilteredXML(DBCustomizedEntryFilter));
    } else {
      s.SetNullByName("xmltype" + n, ftWideString);
      s.SetNullByName("xmldata" + n, ftWideMemo);
    }
  }
  const TTiming timing = iItem->GetTiming();
  // Normal timing is stored as NULL, any other as its key text.
  if (timing == timNormal)
    s.SetNullByName("timing" + n, ftWideString);
  else
    s.SetStringByName("timing" + n, TEnum<TTiming>::ToKey(timing));
  // A fixed time is kept just for hard and soft timing; for other timings the item's value is
  // dropped.
  if (timing == timHard || timing == timSoft)
    s.SetTimeByName("fixtime" + n, iItem->GetFixTime());
  else
    s.SetNullByName("fixtime" + n, ftTime);
  // -1 stands for "no start time" when there is no metadata; any negative start is stored as NULL.
  // Entries flagged as overflow get NULL too, even if a start was calculated for them.
  const TDateTime start = iMetadata ? iMetadata->GetStartTime(sttCalculated) : -1;
  if (start < 0 || (iMetadata && iMetadata->GetStatusFlags().Contains(pisfOverflow)))
    s.SetNullByName("starttime" + n, ftDateTime);
  else
    s.SetTimestampByName("starttime" + n, start);
}

// Replaces one sub-playlist of the hour; its other sub-playlists and its attributes stay as they
// are.
TRef<IPersistentStorage> PutHour(TDBRequest& r) {
  const TDateTime slot = r.GroupSlot(1);
  const int32_t subPlaylist = SubPlaylistGroup(r, 6);
  TRef<IPlaylist> playlist = CreatePlaylist(r.Instance());
  // Loading comes before the transaction, so an upload that cannot be loaded ends the request
  // while the stored hour is still in place.
  playlist->Load(TRef<IPersistentStorage>(r.UploadObject()));
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> d =
        r.Prepare("DELETE FROM playlist WHERE station=:station AND slot=:slot AND subplaylist=:subplaylist");
    d->SetIntByName("station", r.Station());
    d->SetTimestampByName("slot", slot);
    d->SetIntByName("subplaylist", subPlaylist);
    d->ExecuteUpdatePrepared();
    // Held to the end of the lambda, so the count and the items and metadata fetched row by row
    // come from the same state of the playlist.
    TReadScope read(playlist.get());
    // The count is clamped at 0 because a negative one would turn into a huge size_t.
    InsertRowGroups(
        r,
        "INSERT INTO playlist (station, subplaylist, slot, pos, item, duration, xmltype, xmldata, timing, fixtime, "
        "starttime) VALUES ",
        size_t(std::max(playlist->GetCount(), 0)),
        [](const std::string& n) {
          // Station, sub-playlist and slot carry no suffix: all rows of a statement share them,
          // and they are bound once. The rest is per row, such as ":pos7" and ":item7". The order
          // must follow the column list above.
          return "(:station, :subplaylist, :slot, :pos" + n + ", :item" + n + ", :duration" + n + ", :xmltype" + n +
                 ", :xmldata" + n + ", :timing" + n + ", :fixtime" + n + ", :starttime" + n + ")";
        },
        [&](ISQLPreparedStatement& s) {
          s.SetIntByName("station", r.Station());
          s.SetIntByName("subplaylist", subPlaylist);
          s.SetTimestampByName("slot", slot);
        },
        [&](ISQLPreparedStatement& s, size_t i, const std::string& n) {
          // The position is the index in the whole playlist, not in the group of rows: entry 40
          // goes out with the second group of 32 and still gets pos 40, which GetHour sorts by.
          s.SetIntByName("pos" + n, int32_t(i));
          BindHourEntry(s, n, playlist->GetItem(int32_t(i)), playlist->GetMetadata(int32_t(i)));
        });
  });
  return nullptr;
}

// Both statements in one transaction: the hours go with their attributes or
// neither does.
TRef<IPersistentStorage> DeleteHours(TDBRequest& r) {
  const int32_t subPlaylist = SubPlaylistParam(r);
  const TDateTime from = DocParseDateTime(r.Param("from"));
  const TDateTime to = DocParseDateTime(r.Param("to"));
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> s = r.Prepare(
        "DELETE FROM playlist WHERE station=:station AND subplaylist=:subplaylist AND slot>=:slot1 AND slot<:slot2");
    s->SetIntByName("station", r.Station());
    s->SetIntByName("subplaylist", subPlaylist);
    s->SetTimestampByName("slot1", from);
    s->SetTimestampByName("slot2", to);
    s->ExecuteUpdatePrepared();
    // Attributes belong to the hour, so they go just when the master playlist is deleted. The
    // return leaves the lambda, not the route, and the delete above still takes effect.
    if (subPlaylist != 0) return;
    TRef<ISQLPreparedStatement> a =
        r.Prepare("DELETE FROM playlist_attributes WHERE station=:station AND slot>=:slot1 AND slot<:slot2");
    a->SetIntByName("station", r.Station());
    a->SetTimestampByName("slot1", from);
    a->SetTimestampByName("slot2", to);
    a->ExecuteUpdatePrepared();
  });
  return nullptr;
}

TRef<IPersistentStorage> GetPlayLog(TDBRequest& r) {
  const std::string item = r.Param("item");
  // The log is read for one item at a time, so a request without an item is refused.
  if (item.empty()) throw Exception("Invalid filter");
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "SELECT starttime, studio, uniqueid, duration, info FROM playlistlog WHERE station=:station AND item=:item "
      "ORDER BY starttime");
  s->SetIntByName("station", r.Station());
  s->SetIntByName("item", DocStrToInt(item));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("Time", DBDateTimeText(*rows, 1));
    o->SetString("Studio", rows->GetString(2));
    o->SetString("PlaybackID", rows->GetString(3));
    // PostPlayLogStart stores no duration; PostPlayLogStop adds it. An entry without one omits the
    // member, which keeps it distinct from a duration of 0.
    if (!rows->IsNull(4)) o->SetNumber("Duration", rows->GetFloat(4));
    if (!rows->IsNull(5)) o->SetString("Info", rows->GetString(5));
  }
  return result;
}

TRef<IPersistentStorage> PostPlayLogStart(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  int32_t station = 0;
  // A station that is not a number is logged as station 0 and the start is kept. The item below is
  // converted outside the try, so a bad item ends the request.
  try {
    station = DocStrToInt(DocString(doc, "Station"));
  } catch (const EConvertError&) {
  }
  const int32_t item = DocStrToInt(DocString(doc, "Item"));
  const std::string playbackID = DocString(doc, "PlaybackID");
  // Without a playback ID a repeated start cannot be recognised, so each one adds a row.
  if (!playbackID.empty()) {
    // A start sent again (its answer was lost on the way) is logged once.
    TRef<ISQLPreparedStatement> known =
        r.Prepare("SELECT COUNT(*) FROM playlistlog WHERE item=:item AND uniqueid=:uniqueid");
    known->SetIntByName("item", item);
    known->SetStringByName("uniqueid", playbackID);
    TRef<ISQLResultSet> rows = known->ExecuteQueryPrepared();
    // A repeat gets the same empty answer as the first start, so the sender sees success both
    // times.
    if (rows->Next() && rows->GetInt(1) > 0) return nullptr;
  }
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "INSERT INTO playlistlog (starttime, station, studio, item, uniqueid) VALUES (:starttime, :station, :studio, "
      ":item, :uniqueid)");
  s->SetTimestampByName("starttime", DocDateTime(doc, "Time"));
  s->SetIntByName("station", station);
  s->SetStringByName("studio", DocString(doc, "Studio"));
  s->SetIntByName("item", item);
  s->SetStringByName("uniqueid", DocString(doc, "PlaybackID"));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

// Finds the row by the item and playback ID that PostPlayLogStart stored. If none matches, the
// update changes nothing and the answer is the same; a repeated stop overwrites the duration.
TRef<IPersistentStorage> PostPlayLogStop(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  const int32_t item = DocStrToInt(DocString(doc, "Item"));
  TRef<ISQLPreparedStatement> s =
      r.Prepare("UPDATE playlistlog SET duration=:duration WHERE item=:item AND uniqueid=:uniqueid");
  s->SetFloatByName("duration", DocNumber(doc, "Duration"));
  s->SetIntByName("item", item);
  s->SetStringByName("uniqueid", DocString(doc, "PlaybackID"));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

}  // namespace dbplaylistroutes

void AddPlaylistRoutes(TDBRouteTable& ioTable) {
  using namespace dbplaylistroutes;
  // These four groups are the slot that GroupSlot(1) reads, so groups a route appends count from
  // 5. The pattern has no end anchor; each route adds its own.
  const std::string hour = "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)";
  ioTable.Add("GET", hour + "/(\\d+)/count$", ulReadOnly, TDBUpload::None, &GetHourCount);
  ioTable.Add("GET", hour + "/(\\d+)/attributes$", ulReadOnly, TDBUpload::None, &GetHourAttributes);
  // The end anchor keeps this pattern from also taking the paths that go on with "/count" or
  // "/attributes".
  ioTable.Add("GET", hour + "(/(\\d+))?$", ulReadOnly, TDBUpload::None, &GetHour);
  ioTable.Add("GET", "^/playlists/$", ulReadOnly, TDBUpload::None, &GetHourSummaries);
  ioTable.Add("PUT", hour + "/(\\d+)/attributes$", ulDJ, TDBUpload::Object, &PutHourAttributes);
  ioTable.Add("PUT", hour + "(/(\\d+))?$", ulDJ, TDBUpload::Object, &PutHour);
  ioTable.Add("DELETE", "^/playlists/$", ulDJ, TDBUpload::None, &DeleteHours);
  ioTable.Add("GET", "^/playlistlog/$", ulReadOnly, TDBUpload::None, &GetPlayLog);
  ioTable.Add("POST", "/playlistlog/start", ulStudio, TDBUpload::Object, &PostPlayLogStart);
  ioTable.Add("POST", "/playlistlog/stop", ulReadOnly, TDBUpload::Object, &PostPlayLogStop);
}

}  // namespace tessaron

// Routes of the SQL back end: the hour templates (name and description in
// columns, the whole template as its XML) and the weekly plan that assigns a
// template to each hour, per station and sub-playlist.
#include "db/DBDocuments.h"
#include "db/DBTemplate.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

namespace dbtemplateroutes {

// Makes an empty template bound to the request's instance data; TemplateFromUpload then fills it
// from the uploaded document.
TRef<IDBTemplate> NewTemplate(const TDBRequest& r) {
  return TRef<IDBTemplate>(CreateObject<TDBTemplate>(r.Instance()));
}

// Lists ID, name and description without selecting xmldata, so no template is parsed for the list
// and a client asks GetTemplate for the content. An empty table gives an empty array.
TRef<IPersistentStorage> GetTemplates(TDBRequest& r) {
  TRef<ISQLResultSet> rows =
      r.Prepare("SELECT idx, name, description FROM templates ORDER BY name")->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    // Columns are read by position, counted from 1, so the order in the SELECT and these numbers
    // must change together.
    o->SetString("_id", DocID(rows->GetInt(1)));
    o->SetString("Name", rows->GetString(2));
    o->SetString("Description", rows->GetString(3));
  }
  return result;
}

// The ID, name and description always come from the row, whatever the XML says.
TRef<IPersistentStorage> GetTemplate(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare("SELECT name, description, xmldata FROM templates WHERE idx=:idx");
  s->SetIntByName("idx", r.GroupInt(1));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  // The lookup is by key, so one row is expected. This check has to come before any column is
  // read.
  if (!rows->First()) throw EMessage("Invalid ID: " + r.Group(1));
  TRef<IDBTemplate> tmpl = LoadDBTemplateFromXML(r.Instance(), rows->GetMemo(3));
  // These setters must run after the XML is loaded, as they replace whatever the load put there.
  // The ID is the text matched in the path.
  tmpl->SetID(r.Group(1));
  tmpl->SetName(rows->GetString(1));
  tmpl->SetDescription(rows->GetString(2));
  return tmpl->Save(0);
}

TRef<IDBTemplate> TemplateFromUpload(const TDBRequest& r) {
  TRef<IDBTemplate> tmpl = NewTemplate(r);
  tmpl->Load(r.UploadDocument());
  return tmpl;
}

// Replaces the whole stored template. The row is picked by the number in the path, so an ID inside
// the uploaded document has no say in which row changes.
TRef<IPersistentStorage> PutTemplate(TDBRequest& r) {
  TRef<IDBTemplate> tmpl = TemplateFromUpload(r);
  TRef<ISQLPreparedStatement> s =
      r.Prepare("UPDATE templates SET name=:name, description=:description, xmldata=:xmldata WHERE idx=:idx");
  // Columns and XML are filled from the same loaded template, which keeps the name in the list in
  // step with the document it was saved with.
  s->SetStringByName("name", tmpl->GetName());
  s->SetStringByName("description", tmpl->GetDescription());
  s->SetMemoByName("xmldata", GetDBTemplateXML(tmpl));
  s->SetIntByName("idx", r.GroupInt(1));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

TRef<IPersistentStorage> PostTemplate(TDBRequest& r) {
  // The route is registered with TDBUpload::None, so this handler checks for the document itself,
  // before a template is made from it.
  if (!r.UploadDocument()) throw Exception("Missing upload document");
  TRef<IDBTemplate> tmpl = TemplateFromUpload(r);
  TRef<ISQLPreparedStatement> s =
      r.PrepareInsert("INSERT INTO templates (name, description, xmldata) VALUES (:name, :description, :xmldata)");
  s->SetStringByName("name", tmpl->GetName());
  s->SetStringByName("description", tmpl->GetDescription());
  s->SetMemoByName("xmldata", GetDBTemplateXML(tmpl));
  // The row number exists only after the insert, so the XML was stored before this ID was set.
  // That does no harm, because GetTemplate sets the ID from the path on each read. The answer
  // shows the new ID to the client.
  tmpl->SetID(DocID(r.ExecuteInsert(s)));
  return tmpl->Save(0);
}

TRef<IPersistentStorage> DeleteTemplate(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare("DELETE FROM templates WHERE idx=:idx");
  s->SetIntByName("idx", r.GroupInt(1));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

// "day" and "hour" as numbers; -1 (any) when missing or no number.
int32_t AnyOrNumber(const std::string& iText) {
  // Only a conversion error means "any"; other exceptions pass through to the caller.
  try {
    return DocStrToInt(iText);
  } catch (const EConvertError&) {
    return -1;
  }
}

// Answers the plan of one sub-playlist at the request's station, sorted by weekday and then hour.
// The optional day and hour filters are applied to the rows here and are not part of the SQL.
TRef<IPersistentStorage> GetAssignments(TDBRequest& r) {
  const int32_t day = AnyOrNumber(r.Param("day"));
  const int32_t hour = AnyOrNumber(r.Param("hour"));
  // The join leaves out assignments whose template no longer has a row, and DISTINCT folds
  // identical rows into one.
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "SELECT DISTINCT ta.weekday, ta.hour, ta.template FROM template_assignment ta JOIN templates t ON "
      "t.idx=ta.template WHERE ta.station=:station AND ta.subplaylist=:subplaylist ORDER BY ta.weekday, ta.hour");
  s->SetIntByName("station", r.Station());
  s->SetIntByName("subplaylist", r.GroupInt(1));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    const int64_t rowDay = rows->GetInt(1);
    const int64_t rowHour = rows->GetInt(2);
    // Each filter counts only when it isn't -1. With day 2 and hour -1, the rows (2, 5) and (2,
    // 17) stay and (3, 5) is skipped.
    if ((day != -1 && rowDay != day) || (hour != -1 && rowHour != hour)) continue;
    TRef<IPersistentObject> o = result->AddObject();
    o->SetNumber("Day", double(rowDay));
    o->SetNumber("Hour", double(rowHour));
    o->SetString("Template", DocID(rows->GetInt(3)));
  }
  return result;
}

// Replaces the whole plan of this station and sub-playlist with the uploaded array, so hours
// missing from the upload lose their template and an empty array clears the plan.
TRef<IPersistentStorage> PutAssignments(TDBRequest& r) {
  const int32_t subPlaylist = r.GroupInt(1);
  TRef<IPersistentArray> doc = r.UploadArray();
  struct TAssignment {
    int32_t Day, Hour, Template;
  };
  // Every element is read before the plan changes.
  std::vector<TAssignment> assignments;
  for (int32_t i = 0; i < doc->GetCount(); ++i) {
    TRef<IPersistentObject> o = doc->GetItem(i)->AsObject();
    assignments.push_back({DocInteger(o, "Day"), DocInteger(o, "Hour"), DocStrToInt(DocString(o, "Template"))});
  }
  // The delete and the inserts belong in one transaction: without it, an insert that fails midway
  // would leave the old plan gone and the new one incomplete.
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> d =
        r.Prepare("DELETE FROM template_assignment WHERE station=:station AND subplaylist=:subplaylist");
    d->SetIntByName("station", r.Station());
    d->SetIntByName("subplaylist", subPlaylist);
    d->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> s = r.Prepare(
        "INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) VALUES (:station, "
        ":subplaylist, :weekday, :hour, :template)");
    // One prepared statement serves all rows; every parameter is bound again before each run.
    for (const TAssignment& a : assignments) {
      s->SetIntByName("station", r.Station());
      s->SetIntByName("subplaylist", subPlaylist);
      s->SetIntByName("weekday", a.Day);
      s->SetIntByName("hour", a.Hour);
      s->SetIntByName("template", a.Template);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

}  // namespace dbtemplateroutes

// Ties each path to its handler, with the user level it needs: ulReadOnly for reading, ulManager
// for changes. The patterns are anchored at both ends, and their single group is the number the
// handlers read with GroupInt(1), so a new group in front of it would shift what they read.
void AddTemplateRoutes(TDBRouteTable& ioTable) {
  using namespace dbtemplateroutes;
  ioTable.Add("GET", "^/hourtemplates/$", ulReadOnly, TDBUpload::None, &GetTemplates);
  ioTable.Add("GET", "^/hourtemplates/(\\d+)$", ulReadOnly, TDBUpload::None, &GetTemplate);
  ioTable.Add("PUT", "^/hourtemplates/(\\d+)$", ulManager, TDBUpload::Object, &PutTemplate);
  ioTable.Add("POST", "^/hourtemplates/$", ulManager, TDBUpload::None, &PostTemplate);
  ioTable.Add("DELETE", "^/hourtemplates/(\\d+)$", ulManager, TDBUpload::None, &DeleteTemplate);
  ioTable.Add("GET", "^/hourtemplateassignments/(\\d+)$", ulReadOnly, TDBUpload::None, &GetAssignments);
  // The upload kind must fit the handler, as PutAssignments takes its body with UploadArray.
  ioTable.Add("PUT", "^/hourtemplateassignments/(\\d+)$", ulManager, TDBUpload::Array, &PutAssignments);
}

}  // namespace tessaron

/*
 * Makes playlist items out of saved or imported data, splits file names into artist and title, and
 * assembles hook containers. The XML and storage readers first translate old class IDs, then look
 * the class up in the instance's factory and let the new item load itself. Description files go
 * through the same lookup, which finds a class only after it has been registered under
 * IPlaylistItem, so registration has to come before loading. Hook containers are filled with
 * clones of the playlist's entries, so the entries keep their own cue points.
 */
#include "model/PlaylistItemFactory.h"

#include <algorithm>

#include "app/InstanceHelpers.h"
#include "framework/FileHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/StringList.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Playlist.h"
#include "model/ContainerPlaylistItem.h"
#include "model/CueData.h"
#include "model/ModelHelpers.h"
#include "model/RegionContainerPlaylistItem.h"
#include "model/SilencePlaylistItem.h"
#include "model/BreakPlaylistItem.h"
#include "model/FilePlaylistItem.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "model/StreamPlaylistItem.h"

namespace tessaron {

namespace {

[[noreturn]] void InvalidItemClass(const std::string& iClassID) {
  throw Exception(FormatMessageText(Translate("Invalid PlaylistItem Class: %s"), {iClassID}));
}

}  // namespace

// The match is exact, including case. An ID outside the table, even an empty one, comes back
// unchanged, so current IDs can be passed through here too.
std::string MapLegacyItemClassID(const std::string& iClassID) {
  static const char* const legacy[] = {"MP3File", "MP2File", "OggFile", "WAVFile", "FLACFile", "NetworkFile"};
  for (const char* id : legacy)
    if (iClassID == id) return "File";
  return iClassID;
}

// Takes the first registered class whose ID matches. Nil means no factory or no such class; the
// callers decide whether that is an error.
TRef<IPlaylistItem> CreatePlaylistItemByClassID(const TRef<IInstanceData>& iInstance, const std::string& iClassID) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  if (!factory) return {};
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IPlaylistItem::IID))
    if (c && c->GetClassID() == iClassID) return Supports<IPlaylistItem>(c->CreateInstance(iInstance));
  return {};
}

TRef<IPlaylistItem> CreatePlaylistItemFromXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iNode) {
  if (!iNode) throw EXMLDocError("No item element");
  std::string classID;
  TRef<IPlaylistItem> item;
  try {
    const std::string name = iNode->GetNodeName();
    // Two element forms are read: "PlaylistItem" names its class in the "Class" attribute, while
    // with another element the node name itself is the class ID. An element "MP3File" thus ends up
    // as class "File".
    classID = MapLegacyItemClassID(name == "PlaylistItem" ? iNode->GetAttribute("Class") : name);
    item = CreatePlaylistItemByClassID(iInstance, classID);
    if (item) item->LoadFromXML(iNode);
  } catch (...) {
    SaveBugReport(iInstance);
    throw;
  }
  // Tested after the try block, so an unknown class raises without a bug report being saved; only
  // failures while looking up, creating or loading the item save one.
  if (!item) InvalidItemClass(classID);
  return item;
}

TRef<IPlaylistItem> CreatePlaylistItemFromXMLString(const TRef<IInstanceData>& iInstance, const std::string& iXML) {
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
  return CreatePlaylistItemFromXML(iInstance, document->GetDocumentElement());
}

TRef<IPlaylistItem> CreatePlaylistItemFromPersistentObject(const TRef<IInstanceData>& iInstance,
                                                           const TRef<IPersistentObject>& iValue) {
  // Unlike the XML reader, this one returns nil for a missing object or an unknown class, so
  // callers must test the result. Failures while creating or loading still save a bug report and
  // go on to the caller.
  if (!iValue) return {};
  const std::string classID = MapLegacyItemClassID(iValue->FindString("Class", ""));
  try {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, classID);
    if (item) item->Load(TRef<IPersistentStorage>(iValue));
    return item;
  } catch (...) {
    SaveBugReport(iInstance);
    throw;
  }
}

// Constructs the class directly, so it works without a factory or a registration.
TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance) {
  return TRef<ISilencePlaylistItem>(CreateObject<TSilencePlaylistItem>(iInstance));
}

// ---- description files ----

bool IsItemDescriptionFile(const std::string& iFilename) {
  return UpperCase(ExtractFileExtension(iFilename)) == "TXT";
}

TRef<IPlaylistItem> CreateItemFromDescriptionFile(const TRef<IInstanceData>& iInstance, const std::string& iFilename) {
  TStringList lines;
  lines.LoadFromFile(iFilename);
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "Dummy");
  if (!item) InvalidItemClass("Dummy");
  // The file's name serves as title until a #TITLE line replaces it. When a tag occurs twice, the
  // last one counts.
  std::string title = ExtractFileNameWithoutExt(iFilename), artist;
  TTimeValue duration = 0;
  bool haveDuration = false;
  std::string comment;
  std::vector<std::string> match;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Get(i);
    if (MatchRegExpr("^#TITLE\\s+(.*)", line, true, match)) {
      title = match[1];
    } else if (MatchRegExpr("^#ARTIST\\s+(.*)", line, true, match)) {
      artist = match[1];
    } else if (MatchRegExpr("^#DURATION\\s+(.*)", line, true, match)) {
      duration = ParseDuration(match[1]);
      // Remembered separately so that without a #DURATION line the new item keeps the duration it
      // was made with, instead of being set to 0.
      haveDuration = true;
    } else {
      // Lines that match no tag, blank ones included, form the comment in file order. A tag needs
      // white space after it, so a bare "#TITLE" lands here as well.
      comment += line + "\r\n";
    }
  }
  LockedUpdate(*item, [&] {
    item->SetTitle(title);
    item->SetArtist(artist);
    if (haveDuration) item->SetDuration(duration);
    item->SetComment(comment);
  });
  return item;
}

// ---- artist and title from file names ----

namespace {

// The groups of iExpression's match in iText (empty when it does not match).
bool MatchGroups(TTessaronRegExpr& ioExpression, const std::string& iText, std::vector<std::string>& oMatch) {
  // Entry 0 is the whole match, so group k sits at index k and the list has one entry more than
  // there are groups.
  oMatch.clear();
  if (!ioExpression.Exec(iText)) return false;
  const int groups = ioExpression.SubExprCount();
  for (int i = 0; i <= groups; ++i) oMatch.push_back(ioExpression.Match(i));
  return true;
}

}  // namespace

TFilenameArtistTitle ParseFilenameArtistTitle(const std::string& iName) {
  // Every file line of an imported list comes here: the expressions are
  // compiled once per thread, and one that cannot match (its literal
  // characters are missing) is not run at all.
  thread_local TTessaronRegExpr cueNumbers("(.*)\\s+\\[(\\d+)-(\\d+)-(\\d+)-(\\d+)\\]$");
  // Tried in order, first match wins. The "~" form has to precede the plain "--" form: "Anna --
  // Song~x" gives title "Song", whereas the second pattern would keep "Song~x". The first group is
  // greedy, so "One -- Two -- Three" splits at the last separator into "One -- Two" and "Three".
  thread_local TTessaronRegExpr artistTitle[] = {TTessaronRegExpr("(.*)\\s+--\\s+(.*)~.*"),
                                                 TTessaronRegExpr("(.*)\\s+--\\s+(.*)"),
                                                 TTessaronRegExpr("(.*)\\s+-\\s+(.*)(\\s+-\\s+(\\d\\d\\d\\d))?")};
  thread_local TTessaronRegExpr numberedArtist("^(\\d+\\s+)?\\((.*)\\)\\s+(\\d\\d\\?\\s+)?(.*)");
  TFilenameArtistTitle result;
  result.Title = iName;
  std::vector<std::string> match;
  // The bracketed numbers come off first, so that they don't end up in the title split below.
  // "Anna -- Song [1-2-3-4]" leaves "Anna -- Song" with cue numbers 1, 2, 3, 4 (groups 2 to 5),
  // and then yields artist "Anna" and title "Song".
  if (!result.Title.empty() && result.Title.back() == ']' && MatchGroups(cueNumbers, result.Title, match)) {
    result.Title = match[1];
    result.HasCueNumbers = true;
    for (size_t k = 0; k < 4; ++k) result.CueNumbers[k] = StrToIntOrDefault(match[k + 2], 0);
  }
  if (result.Title.find('-') != std::string::npos)
    for (TTessaronRegExpr& pattern : artistTitle) {
      if (MatchGroups(pattern, result.Title, match)) {
        result.Artist = match[1];
        result.Title = match[2];
        return result;
      }
    }
  // Reached only when no dash pattern matched. "12 (Anna) Song" gives artist "Anna" and title
  // "Song"; the leading number is dropped.
  if (result.Title.find('(') != std::string::npos && MatchGroups(numberedArtist, result.Title, match)) {
    result.Artist = match[2];
    result.Title = match[4];
  }
  return result;
}

// ---- hook containers ----

THookContainerContent BuildHookContainerContent(const TRef<IInstanceData>& iInstance,
                                                const std::vector<TRef<IPlaylistItem>>& iItems) {
  THookContainerContent content;
  content.Artist = Translate("Hook Container");
  std::vector<TRef<IPlaylistItem>> items = iItems;
  if (iInstance && iInstance->GetOptions().Contains(goReverseHookContainers)) std::reverse(items.begin(), items.end());

  if (TRef<IPlaylistItem> opener = iInstance ? iInstance->GetRepositoryItem(riHookOpener) : TRef<IPlaylistItem>())
    content.Items.push_back(opener);
  // Only fetched here; the loop inserts a fresh clone between hooks, since one sweeper may be
  // needed several times. Three hooks give opener, hook, sweeper, hook, sweeper, hook, closer.
  TRef<IPlaylistItem> sweeper = iInstance ? iInstance->GetRepositoryItem(riHookSweeper) : TRef<IPlaylistItem>();

  int hooks = 0;
  for (const TRef<IPlaylistItem>& item : items) {
    if (!item) continue;
    TRef<IPlaylistItem> clone = Supports<IPlaylistItem>(item->Clone());
    // Skipped before the sweeper is added and before the hook is counted, so an entry that cannot
    // be cued leaves neither a doubled sweeper nor a gap in the title.
    if (!clone || !clone->IsCueable()) continue;
    if (hooks > 0 && sweeper)
      if (TRef<IPlaylistItem> sweeperClone = Supports<IPlaylistItem>(sweeper->Clone()))
        content.Items.push_back(sweeperClone);
    LockedUpdate(*clone, [&] {
      if (TRef<ICueData> cueData = clone->GetCueData()) cueData->Clear();
      // The hook positions must be read before the loop below sets them to 0. They become the
      // clone's playing range: hook in 30, fade 42 and out 45 turn into cue in 30, fade out 42 and
      // cue out 45.
      const TTimeValue hookIn = clone->GetCuePosition(ptHookIn);
      const TTimeValue hookFade = clone->GetCuePosition(ptHookFade);
      const TTimeValue hookOut = clone->GetCuePosition(ptHookOut);
      clone->SetCuePosition(ptCueIn, hookIn);
      clone->SetCuePosition(ptFadeOut, hookFade);
      clone->SetCuePosition(ptCueOut, hookOut);
      // The remaining positions were set for the whole item and would not fit the excerpt, so they
      // are reset along with the hook positions already moved.
      for (TCuePositionType type : {ptFadeIn, ptRamp1, ptRamp2, ptRamp3, ptHookIn, ptHookFade, ptHookOut, ptOutro,
                                    ptStartNext, ptAnchor})
        clone->SetCuePosition(type, 0);
      // The shortened clone must not pass for the database entry it was copied from.
      clone->SetDatabase("");
      clone->SetDatabaseID("");
    });
    content.Title += (hooks == 0 ? "" : ", ") + clone->GetTitle();
    content.Items.push_back(clone);
    ++hooks;
  }

  if (TRef<IPlaylistItem> closer = iInstance ? iInstance->GetRepositoryItem(riHookCloser) : TRef<IPlaylistItem>())
    content.Items.push_back(closer);
  return content;
}

TRef<IContainerPlaylistItem> CreateHookContainer(const TRef<IInstanceData>& iInstance,
                                                 const TRef<IPlaylist>& iPlaylist) {
  std::vector<TRef<IPlaylistItem>> items;
  {
    // The read scope covers only the copying of the references; cloning and building run after it
    // has ended. iPlaylist must not be nil. An empty playlist still gives a container, with an
    // empty title and whatever opener and closer exist.
    TReadScope<IBaseList> read(iPlaylist.get());
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) items.push_back(iPlaylist->GetItem(i));
  }
  THookContainerContent content = BuildHookContainerContent(iInstance, items);
  TRef<IContainerPlaylistItem> hook = CreateContainerFromPlaylist(iInstance, {}, true);
  if (!hook) return {};
  hook->SetTitle(content.Title);
  hook->SetArtist(content.Artist);
  for (const TRef<IPlaylistItem>& entry : content.Items) hook->GetPlaylist()->Add(TRef<IInterface>(entry.get()));
  return hook;
}

// ---- registration ----

void RegisterItemModelClasses(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  // Each role is a separate registration: IPlaylistItem is the one CreatePlaylistItemByClassID
  // searches, so a class entered only under the addable role would not load from saved data.
  const TInstanceObjectClass& silence = ClassOf<TSilencePlaylistItem>();
  iFactory->RegisterClass(IPlaylistItem::IID, silence.CreateAdapter(), silence.GetClassPriority());
  iFactory->RegisterClass(IAddablePlaylistItem::IID, silence.CreateAdapter(), silence.GetClassPriority());
  for (const TInstanceObjectClass* item :
       {&ClassOf<TFilePlaylistItem>(), &ClassOf<TStreamPlaylistItem>(), &ClassOf<TInfiniteStreamPlaylistItem>(),
        &ClassOf<TInfiniteSilencePlaylistItem>(), &ClassOf<TBreakPlaylistItem>(), &ClassOf<TCommandPlaylistItem>(),
        &ClassOf<TDummyPlaylistItem>()}) {
    iFactory->RegisterClass(IPlaylistItem::IID, item->CreateAdapter(), item->GetClassPriority());
    iFactory->RegisterClass(IAddablePlaylistItem::IID, item->CreateAdapter(), item->GetClassPriority());
  }
  InstallFileItemCreator(iFactory);
  const TInstanceObjectClass& container = ClassOf<TContainerPlaylistItem>();
  iFactory->RegisterClass(IPlaylistItem::IID, container.CreateAdapter(), container.GetClassPriority());
  iFactory->RegisterClass(IAddablePlaylistItem::IID, container.CreateAdapter(), container.GetClassPriority());
  const TInstanceObjectClass& regionContainer = ClassOf<TRegionContainerPlaylistItem>();
  for (const TGUID& role : {IPlaylistItem::IID, IAddablePlaylistItem::IID, IDBAddablePlaylistItem::IID})
    iFactory->RegisterClass(role, regionContainer.CreateAdapter(), regionContainer.GetClassPriority());
  // Cue data items have roles of their own, so the lookup of playlist items does not come across
  // them.
  const TInstanceObjectClass& track = ClassOf<TTrackCueDataItem>();
  iFactory->RegisterClass(ICueDataItem::IID, track.CreateAdapter(), track.GetClassPriority());
  iFactory->RegisterClass(IAddableCueDataItem::IID, track.CreateAdapter(), track.GetClassPriority());
}

}  // namespace tessaron

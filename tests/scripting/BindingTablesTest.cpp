// The generated binding units against the operation counts the program's
// interfaces have for scripts: an operation dropped, added or moved in a
// declaration changes a count here before it makes a script call the wrong
// operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scriptengine/ScriptEngine.h"
#include "scripting/BindingSupport.h"

namespace tessaron {
namespace {

struct TCount {
  const char* Name;
  int Count;
};

// The program-wide interfaces in their registration order, with the count
// of their own operations.
const TCount kTessaronInterfaces[] = {
    {"IBaseMessage", 6}, {"IFactoryClass", 8}, {"IProgressIndicator", 12}, {"IPersistentStorage", 9},
    {"IPersistentNull", 0}, {"IPersistentNumber", 2}, {"IPersistentString", 2}, {"IPersistentBoolean", 2},
    {"IPersistentDateTime", 2}, {"IPersistentArray", 9}, {"IPersistentObject", 24}, {"IPersistent", 2},
    {"IObservable", 3}, {"IMutex", 4}, {"IUpdateObject", 11}, {"ISerializable", 16}, {"IPersistentListItem", 1},
    {"IPersistentListItemMetadata", 3}, {"IConfigObject", 7}, {"IBaseList", 17}, {"IObservableList", 3},
    {"IPersistentList", 14}, {"IConfigObjectList", 4}, {"IStrings", 40}, {"IFileData", 4}, {"IStream", 5},
    {"IWritableFileData", 2}, {"IWritableStream", 3}, {"IIncompleteStream", 1}, {"IInlineData", 11},
    {"IClientList", 8}, {"IDummyAction", 0}, {"IDatabaseTree", 3}, {"IDatabaseSearchHandler", 1}, {"IDatabase", 22},
    {"IDatabaseInlineLoader", 1}, {"IDatabaseList", 3}, {"ICueDataItem", 4}, {"IAddableCueDataItem", 0},
    {"ITrackCueDataItem", 8}, {"IBaseMarkerCueDataItem", 2}, {"IMarkerCueDataitem", 0},
    {"IAlternativeMarkerCueDataItem", 0}, {"IEOFWarningCueDataItem", 0}, {"IMetaCueDataItem", 1}, {"ICueData", 2},
    {"IEnvelopePoint", 6}, {"IEnvelope", 8}, {"IAudioSource", 31}, {"IMultiAudioSource", 5}, {"IAudioDevice", 4},
    {"IAudioDeviceList", 3}, {"IPlaybackDevice", 7}, {"IPlaybackDeviceList", 1}, {"IRecordDevice", 7},
    {"IRecordDeviceList", 2}, {"INoAudioDevice", 0}, {"IAudioDeviceConfig", 14}, {"IMixdownEngine", 3},
    {"IMixdownEngine2", 0}, {"IAction", 11}, {"IRemoteAction", 2}, {"IActionList", 3}, {"IEmergencyAction", 0},
    {"IDatabaseAction", 4}, {"IPlaylistItem", 70}, {"IFilePlaylistItem", 10}, {"IFileTypeHandler", 8},
    {"IFileTypeHandlerClass", 1}, {"IInlineFilePlaylistItem", 3}, {"IURLPlaylistItem", 2},
    {"IStreamPlaylistItem", 2}, {"IContainerPlaylistItem", 3}, {"IRegionContainerPlaylistItem", 6},
    {"IDummyPlaylistItem", 0}, {"ICommandPlaylistItem", 2}, {"IBreakPlaylistItem", 0}, {"ISilencePlaylistItem", 0},
    {"IInfiniteSilencePlaylistItem", 0}, {"IPlaylistFilePlaylistItem", 0}, {"IStubPlaylistItem", 0},
    {"IAddablePlaylistItem", 0}, {"IPersistentPlaylistItemMetadata", 6}, {"IPlaylistItemMetadata", 8},
    {"IPlaylist", 27}, {"IMultiPlaylistItemMetadata", 8}, {"IMultiPlaylist", 7}, {"ISourceControl", 25},
    {"IPlayerControl", 44}, {"IPlaylistPlayerControl", 2}, {"IActivePlaylistItemMetadata", 2},
    {"IActivePlaylist", 10}, {"IPlaybackControl", 26}, {"ICartPlayerControl", 11}, {"ICartWallControl", 11},
    {"IEventListItem", 28}, {"IEventList", 7}, {"IRemote", 0}, {"IBaseComPortRemote", 2}, {"IRemoteList", 1},
    {"IRemoteController", 4}, {"ILogInterface", 6}, {"IEngineDesktopPlugin", 3}, {"IEngine", 17},
    {"IEngineInfo", 4}, {"IMixer", 7}, {"ISerialPortManager", 2}, {"IComPort", 8}, {"IFilePlaylistItemClass", 1},
    {"IFactory", 38}, {"IConfigValuesList", 1}, {"IConfigValues", 20}, {"IConfiguration", 35},
    {"IPlaylistStorage", 0}, {"IPlaylistImporter", 1}, {"IPlaylistExporter", 1}, {"IFileStorageClass", 2},
    {"IAutoCueEngine", 2}, {"IModule", 8}, {"IHiddenModule", 0}, {"IModuleList", 3}, {"IFileManager", 7},
    {"INotifiedMessageReceiver", 2}, {"ILogEntry", 5}, {"ILogEntryList", 2}, {"ILogInterfaceList", 3},
    {"ILogger", 6}, {"IMessageDispatcher", 6}, {"IRecycleBinPlaylist", 2}, {"ILevelInfo", 2},
    {"IStandardAttribute", 5}, {"IStandardAttributeList", 4}, {"IInstanceData", 56}, {"ITessaronInstance", 0},
    {"INotifyItemStarted", 1}, {"IDummyObject", 0}, {"IDebugObject", 1}, {"IRunnable", 1}, {"IPeakAnalyzer", 5},
    {"IEventsModule", 0}, {"IMultiInstanceModule", 0}, {"IPlayoutModule", 0}, {"IFileEncoderSettings", 3},
    {"IFileEncoder", 1},
};

struct TUnitCase {
  const char* Unit;
  std::vector<TCount> Interfaces;
};

std::vector<TUnitCase> UnitCases() {
  return {
      {"TessaronInterfaces", std::vector<TCount>(std::begin(kTessaronInterfaces), std::end(kTessaronInterfaces))},
      {"ExportInterfaces", {{"IInterfaceList", 17}}},
      {"SimpleXMLInterface", {{"ISXMLDocument", 11}, {"ISXMLNodeList", 2}, {"ISXMLNode", 13}}},
      {"InpOut32Interface", {{"IIOPort", 5}}},
      {"BassStreamingInterfaces",
       {{"IBassMixer", 3}, {"IBassMixPlaybackDevice", 2}, {"IBassDSPPluginList", 4},
        {"IBassEncoderPlaybackDevice", 0}, {"IEncoderConnection", 9}, {"IEncoderConnectionList", 3},
        {"IBassEncEncoderConnection", 17}, {"IBaseShoutcastEncoderConnection", 36},
        {"IShoutcastEncoderConnection", 2}, {"IIcecastEncoderConnection", 2},
        {"IInternalServerEncoderConnection", 1}, {"IAircheckEncoderConnection", 11},
        {"ILocalAudioEncoderConnection", 2}, {"IBassStreamingEncoder", 22}, {"IBassStreamingModule", 1}}},
      {"DBInterfaces",
       {{"IDBLiteModule", 0}, {"IDBPermissions", 0}, {"IDBTemplateItem", 16}, {"ISpecificDBTemplateItem", 2},
        {"IRandomDBTemplateItem", 5}, {"ISubPlaylistDBTemplateItem", 2}, {"ISubPlaylistContainerDBTemplateItem", 6},
        {"INextFromSubPlaylistDBTemplateItem", 0}, {"IAllFromSubPlaylistDBTemplateItem", 0},
        {"IRegionContainerDBTemplateItem", 10}, {"IDBTemplate", 7}, {"IDBBackend", 3}, {"ISQLDBBackend", 2},
        {"IDBConnection", 45}, {"ILocalDBConnection", 1}, {"IDBConnectionPro", 4}, {"IDBConnectionProPG", 0},
        {"IDBConnectionProMSSQL", 0}, {"IDBConnectionLite", 4}, {"IDBStorage", 0}, {"IDBImporter", 1},
        {"IDBExporter", 2}, {"IDBAddablePlaylistItem", 0}, {"IDBAction", 0}, {"IDBGeneratePlaylistsAction", 6},
        {"IDBPlaylistImporter", 1}}},
      {"BassInterfaces",
       {{"IDeviceLocker", 0}, {"IBassMixer", 3}, {"IBassNativePhysicalPlaybackDevice", 20},
        {"IBassNativeDirectPlaybackDevice", 2}, {"IBassNativeRecordDevice", 7}, {"IBassMixPlaybackDevice", 2},
        {"IBassNativeMixPlaybackDevice", 2}, {"IBassNativeSeparateMixPlaybackDevice", 3},
        {"IBassNativeSharedMixPlaybackDevice", 0}, {"IBassAudioModule", 7}, {"IBassManager", 4},
        {"IBassStreamDataProvider", 5}, {"IBassHTTPStreamDataProvider", 1}, {"IBassStreamData", 8},
        {"IBassDSPPlugin", 5}, {"IBassDSPPluginList", 4}, {"IBassStreamDSPPlugin", 0}, {"IBassStreamDSPPluginList", 1},
        {"IBassFileDSPPlugin", 1}, {"IBassFileDSPPluginList", 2}, {"IParameterizedDSPPlugin", 5},
        {"IBassFileEncoderSettings", 11}, {"IBassFileEncoder", 1}, {"IBassRecordDevice", 2}, {"IBassAudioSource", 1}}},
      {"BassTypes", {}},
  };
}

TEST(BindingTablesTest, EveryInterfaceHasItsOperationCountInRegistrationOrder) {
  for (const TUnitCase& unitCase : UnitCases()) {
    SCOPED_TRACE(unitCase.Unit);
    const bindings::TBindingUnit* unit = bindings::FindBindingUnit(unitCase.Unit);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->InterfaceCount, int(unitCase.Interfaces.size()));
    for (int i = 0; i < unit->InterfaceCount; ++i) {
      const bindings::TBoundInterface& bound = unit->Interfaces[i];
      EXPECT_EQ(std::string(bound.Name), unitCase.Interfaces[size_t(i)].Name) << "position " << i;
      EXPECT_EQ(bound.OwnCount, unitCase.Interfaces[size_t(i)].Count) << bound.Name;
    }
  }
}

// The declarations the engine takes: every operation keeps its slot, and an
// interface's slots continue its parent's.
TEST(BindingTablesTest, TheEngineTakesEveryInterfaceWithItsParentsSlotsFirst) {
  scriptengine::Script script;
  for (const char* name : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(script);
  // A method on an interface and on its descendant compile to the same slot.
  ASSERT_TRUE(script.Compile(
      "var item: IPlaylistItem; f: IFilePlaylistItem; s: TPlayerState;\n"
      "begin\n"
      "  if item <> nil then begin item.GetTitle; f.GetTitle; f.GetFilename; end;\n"
      "  s := psPlaying;\n"
      "  if Ord(s) <> 3 then RaiseException(erCustomError, 'ordinal');\n"
      "end."))
      << script.MessageText();
  script.Execute();
  std::string rejected;
  for (const std::string& r : script.RejectedDeclarations()) rejected += r + "\n";
  // Interfaces are never rejected for their parents.
  EXPECT_EQ(rejected.find("unknown parent"), std::string::npos) << rejected;
}

TEST(BindingTablesTest, AnOperationOfAMarkerInterfaceDoesNotCompile) {
  scriptengine::Script script;
  for (const char* name : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(script);
  EXPECT_FALSE(script.Compile("var r: IRemote; begin r.GetTitle; end."));
}

}  // namespace
}  // namespace tessaron

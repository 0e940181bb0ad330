// The generated binding units against the operation counts the program's
// interfaces have for scripts: an operation dropped, added or moved in a
// declaration changes a count here before it makes a script call the wrong
// operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/Cartwall.h"
#include "interfaces/Configuration.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Lists.h"
#include "interfaces/Objects.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Playout.h"
#include "app/AudioDeviceConfig.h"
#include "app/ConfigObject.h"
#include "model/ContainerPlaylistItem.h"
#include "model/Factory.h"
#include "playout/PlaybackControl.h"
#include "playout/PlayerControl.h"
#include "scriptengine/ScriptEngine.h"
#include "scripting/BindingSupport.h"

namespace tessaron {
namespace {

// Checks the script bindings from two sides: the registered unit tables are compared with expected
// names and operation counts, and small scripts are compiled against imported units to show which
// declarations the engine accepts. The expectations live in constant tables and in functions that
// build them, so the tests share no changing state, and each script test makes its own engine. In
// those tests the units are imported first, then the text is compiled, and it is run only where a
// result is needed. The constants test generates its script from the tables, so a new row is
// tested with no further code.
struct TCount {
  const char* Name;
  // Operations the interface declares itself, compared with OwnCount; inherited ones are left out.
  // So 0 is a valid entry for an interface that declares none, such as IPersistentNull.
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

// One registered unit with the interfaces it must hold. The vector's order is part of the
// expectation, because the test compares position by position. An empty vector means the unit must
// exist with no interfaces, as for BassTypes.
struct TUnitCase {
  // Lookup key handed to FindBindingUnit, and the trace label when a check fails.
  const char* Unit;
  std::vector<TCount> Interfaces;
};

// The expectations are kept per unit, not per interface name: IBassMixer is listed under
// BassStreamingInterfaces and again under BassInterfaces, with 3 operations both times. A change
// to such an interface needs both rows changed.
std::vector<TUnitCase> UnitCases() {
  // The large program-wide table is a plain array and is copied into a vector here, so that all
  // units go through the same comparison.
  return {
      {"TessaronInterfaces", std::vector<TCount>(std::begin(kTessaronInterfaces), std::end(kTessaronInterfaces))},
      {"ExportInterfaces", {{"IInterfaceList", 17}}},
      {"SimpleXMLInterface", {{"ISXMLDocument", 11}, {"ISXMLNodeList", 2}, {"ISXMLNode", 13}}},
      {"InpOut32Interface", {{"IIOPort", 5}}},
      {"BassStreamingInterfaces",
       {{"IBassMixer", 3}, {"IBassMixPlaybackDevice", 2}, {"IBassDSPPluginList", 4}, {"IBassStreamingConfigPage", 0},
        {"IBassEncoderPlaybackDevice", 0}, {"IEncoderConnection", 11}, {"IEncoderConnectionList", 5},
        {"IBassEncEncoderConnection", 17}, {"IBaseShoutcastEncoderConnection", 34},
        {"IShoutcastEncoderConnection", 2}, {"IIcecastEncoderConnection", 2},
        {"IInternalServerEncoderConnection", 0}, {"IAircheckEncoderConnection", 7},
        {"ILocalAudioEncoderConnection", 2}, {"IBassStreamingEncoder", 21}, {"IBassStreamingModule", 1}}},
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

// Walks the registered and the expected list in step, so an interface registered too early or too
// late shows up as a name mismatch at the positions it displaces. For example, position 4 of
// TessaronInterfaces must be IPersistentNull with count 0. Counts cover own operations, so adding
// one to a parent changes the parent's row and leaves its descendants' rows alone.
TEST(BindingTablesTest, EveryInterfaceHasItsOperationCountInRegistrationOrder) {
  for (const TUnitCase& unitCase : UnitCases()) {
    // Adds the unit's name to failures in this pass; a position number alone would not tell which
    // unit it belongs to.
    SCOPED_TRACE(unitCase.Unit);
    const bindings::TBindingUnit* unit = bindings::FindBindingUnit(unitCase.Unit);
    // Fatal check, since the next statement reads through the pointer.
    ASSERT_NE(unit, nullptr);
    // Must hold before the loop, which uses the unit's count to index the expected vector; with
    // one interface too many the loop would read past its end. Being fatal, it ends the whole
    // test, and the units after this one go unchecked in that run.
    ASSERT_EQ(unit->InterfaceCount, int(unitCase.Interfaces.size()));
    for (int i = 0; i < unit->InterfaceCount; ++i) {
      const bindings::TBoundInterface& bound = unit->Interfaces[i];
      // Wrapping one side in std::string makes this compare characters; two const char pointers
      // would be compared by address. It is not fatal, like the next check, so one run reports the
      // mismatches of the whole unit.
      EXPECT_EQ(std::string(bound.Name), unitCase.Interfaces[size_t(i)].Name) << "position " << i;
      EXPECT_EQ(bound.OwnCount, unitCase.Interfaces[size_t(i)].Count) << bound.Name;
    }
  }
}

// The declarations the engine takes: every operation keeps its slot, and an
// interface's slots continue its parent's.
TEST(BindingTablesTest, TheEngineTakesEveryInterfaceWithItsParentsSlotsFirst) {
  // Compiles against the real imports instead of reading the tables. Through the same variable,
  // f.GetTitle uses an operation inherited by IFilePlaylistItem and f.GetFilename one of its own,
  // so both kinds must resolve.
  scriptengine::Script script;
  // Importing has to come before Compile, because the text names interfaces, the TPlayerState type
  // and its member psPlaying, which the engine knows only from these units.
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
  // Nothing assigns item, so the guarded calls are compiled but skipped. What runs is the ordinal
  // check: psPlaying must be 3 within the script, or the script raises its own error.
  script.Execute();
  // Joined one per line so that a failure prints the whole list. Only the text "unknown parent"
  // fails the test; a declaration rejected for some other reason is tolerated here.
  std::string rejected;
  for (const std::string& r : script.RejectedDeclarations()) rejected += r + "\n";
  // Interfaces are never rejected for their parents.
  EXPECT_EQ(rejected.find("unknown parent"), std::string::npos) << rejected;
}

// The program-wide types scripts see, in the order of their reference list.
const char* const kTessaronTypes[] = {
    "TSetOfByte", "TTimeValue", "TObjectID", "TMessageHandle", "TIntegerArray", "TSingleArray", "TTimeValueArray",
    "TLevelArray", "TPlayerState", "TPlayerStates", "TPlaybackState", "TPlaylistItemState", "TStartTimeType",
    "TCalculatedDurationType", "TPlaylistItemType", "TPlaylistItemTypes", "TCuePositionType", "TCuePositionTypes",
    "TCuePositionCategory", "TPlaylistItemCapability", "TPlaylistItemCapabilities", "TPlaylistItemOption",
    "TPlaylistItemOptions", "TPlaylistItemFlag", "TPlaylistItemFlags", "TPlaylistItemStatusFlag",
    "TPlaylistItemStatusFlags", "TDatabaseCapability", "TDatabaseCapabilities", "TDatabaseState", "TEngineOption",
    "TEngineOptions", "TPlayerCommand", "TPlayerControlOption", "TPlayerControlOptions", "TPlaybackControlOption",
    "TPlaybackControlOptions", "TCartwallControlOption", "TCartwallControlOptions", "TLogCategory", "TLogCategories",
    "TTessaronFeature", "TTessaronFeatures", "TFileImportOption", "TFileImportOptions", "TFileImportTask",
    "TFileImportTasks", "TFileLocationType", "TGlobalOption", "TGlobalOptions", "TRepositoryItem",
    "TCuePositionChangedDetail", "TCuePositionChangedDetails", "TPlaylistItemCategory", "TStandardActionList",
    "TDatabaseTreeNodeType", "TDatabaseTreeNodeTypes", "TPlayerType", "TFileManagementOption",
    "TFileManagementOptions", "TAudioSourceOption", "TAudioSourceOptions", "TAudioSourceCapability",
    "TAudioSourceCapabilities", "TPlaybackDeviceCapability", "TPlaybackDeviceCapabilities",
    "TFileTypeHandlerCapability", "TFileTypeHandlerCapabilities", "TSourceControlState", "TSourceControlOption",
    "TSourceControlOptions", "TRunMode", "TTiming", "TAutoFillMethod", "TDefaultDirectory", "TPeakAnalyzerState",
    "TSkipRetryAbort", "TSampleFormat", "TAudioDeviceType", "TDatabaseSearchField", "TDatabaseSearchFields",
    "TPersistentType", "TAttributeKind",
};

// One constant of the program-wide type unit: its name, its value, and for a
// set the enumeration of its members (the value is then the members' bits).
struct TConstantCase {
  // Written into the script twice, as the label before the equals sign and as the identifier whose
  // value is read.
  const char* Name;
  // Expected number, or the member bits of a set; ignored when Str is given.
  int64_t Int = 0;
  // Expected text of a string constant. A non-null pointer switches the expected line from Int to
  // this text.
  const char* Str = nullptr;
  // Element enumeration of a set constant, used as a cast in the generated loop. It is tested
  // before Str when the script is written, while the expected line looks at Str alone, so a row
  // must not fill both.
  const char* SetOf = nullptr;
};

// Mask with the lowest iCount bits set: AllBits(3) is 8 - 1 = 7, and AllBits(0) is 0. The shift is
// done in 64 bits, so a count of 32 still works; iCount must stay below 63 to keep the signed
// value in range.
int64_t AllBits(size_t iCount) { return (int64_t(1) << iCount) - 1; }

// Where a row uses a C++ constant of the program, a change to that constant moves the expectation
// too, and the test then checks that the script unit follows. Rows with a literal pin the number
// itself, such as ntCustom at 128. Rows built with AllBits grow with their enumeration: a member
// added to TLogCategory raises the value expected for AllLogCategories.
std::vector<TConstantCase> TessaronConstants() {
  // The positions are Name, Int, Str and SetOf, so a set row passes nullptr for Str and a string
  // row puts 0 in Int. OrdinaryPlayerCommands and CartPlayerCommands have no SetOf, which means
  // the script must be able to hand them to IntToStr as plain integers.
  std::vector<TConstantCase> c = {
      {"PEAKDATA_LENGTH", 4096},
      {"MIN_REGION", 1},
      {"MAX_REGION", 255},
      {"DefaultFileImportOptions", TFactory::DefaultFileImportOptions.Bits(), nullptr, "TFileImportOption"},
      {"DefaultGlobalOptions", DefaultGlobalOptions.Bits(), nullptr, "TGlobalOption"},
      {"DefaultEngineOptions", 0, nullptr, "TEngineOption"},
      {"DefaultFeatures", DefaultTessaronFeatures.Bits(), nullptr, "TTessaronFeature"},
      {"DefaultPlaybackControlOptions", DefaultPlaybackControlOptions.Bits(), nullptr, "TPlaybackControlOption"},
      {"DefaultPlayerControlOptions", DefaultPlayerControlOptions, nullptr, "TPlayerControlOption"},
      {"DefaultCartPlayerControlOptions", TPlayerControlOptions{poLogging}.Bits(), nullptr, "TPlayerControlOption"},
      {"DefaultCartwallControlOptions", DefaultCartwallControlOptionBits, nullptr, "TCartwallControlOption"},
      {"ConfigTimePlaybackControlOptions", AllBits(TEnumTraits<TPlaybackControlOption>::Count), nullptr,
       "TPlaybackControlOption"},
      {"RuntimeOrdinaryPlayerControlOptions", AllBits(TEnumTraits<TPlayerControlOption>::Count), nullptr,
       "TPlayerControlOption"},
      {"RuntimeCartPlayerControlOptions", TPlayerControlOptions{poLoopAudio, poHookMode, poResetLoop, poResetHook}.Bits(),
       nullptr, "TPlayerControlOption"},
      {"OrdinaryPlayerCommands", 0x7FFE},
      {"CartPlayerCommands", 0x1FFFE},
      {"AllFileImportTasks", AllFileImportTasks.Bits(), nullptr, "TFileImportTask"},
      {"AllLogCategories", AllBits(TEnumTraits<TLogCategory>::Count), nullptr, "TLogCategory"},
      {"DefaultFileManagementOptions", TFileManagementOptions{fmoCacheNetworkFiles}.Bits(), nullptr,
       "TFileManagementOption"},
      {"AutoCuePositions", TCuePositionTypes{ptCueIn, ptFadeOut, ptCueOut}.Bits(), nullptr, "TCuePositionType"},
      {"AllPlaylistItemTypes", AllBits(TEnumTraits<TPlaylistItemType>::Count), nullptr, "TPlaylistItemType"},
      {"AllCuePositionTypes", AllBits(CUE_POSITION_COUNT), nullptr, "TCuePositionType"},
      {"AllDatabaseSearchFields", AllBits(TEnumTraits<TDatabaseSearchField>::Count), nullptr, "TDatabaseSearchField"},
      {"MIN_DB", -999},
      {"ntRoot", 0}, {"ntItem", 1}, {"ntPlaylistRoot", 2}, {"ntPlaylist", 3}, {"ntText", 4}, {"ntFolderRoot", 5},
      {"ntArtistRoot", 6}, {"ntFolder", 7}, {"ntAttributeRoot", 8}, {"ntAttribute", 9}, {"ntType", 10},
      {"ntArtist", 11}, {"ntCustom", 128},
      {"ccMain", 0, MainConfigCategory}, {"ccGUI", 0, "gui"}, {"ccDatabase", 0, "database"},
      {"ccScreenObjects", 0, "screenobjects"}, {"ccDefaultDirectories", 0, "defaultdirectories"},
      {"ccMixdown", 0, "mixdown"}, {"ccEncoder", 0, "encoder"}, {"ccBASS", 0, "bass"},
      {"ccPreferences", 0, "preferences"},
      {"cdForceUpdate", CHANGE_INVALIDATED},
      {"cdPIDuration", ITEM_CHANGE_DURATION}, {"cdPIPositionValue", ITEM_CHANGE_CUEPOSITION},
      {"cdPIPositionAlternatives", 4}, {"cdPIItemData", ITEM_CHANGE_PROPERTIES}, {"cdPITempo", ITEM_CHANGE_TEMPO},
      {"cdPIPitch", ITEM_CHANGE_PITCH}, {"cdPIComment", ITEM_CHANGE_COMMENT}, {"cdPIColor", ITEM_CHANGE_COLOR},
      {"cdPIContent", ITEM_CHANGE_CONTENT}, {"cdPICueData", ITEM_CHANGE_CUEDATA}, {"cdPIIcon", ITEM_CHANGE_ICON},
      {"cdPIEnvelope", ITEM_CHANGE_ENVELOPE}, {"cdPICustomized", ITEM_CHANGE_CUSTOMIZED},
      {"AllPlaylistItemChangedDetails", ITEM_CHANGE_ALL},
      {"cdBLContent", LIST_CHANGE_ENTRIES},
      {"cdPCAutomation", PLAYBACKCONTROL_CHANGE_AUTOMATION}, {"cdPCAutomationPlaying", PLAYBACKCONTROL_CHANGE_PLAYING},
      {"cdPCAllowAutomation", 4}, {"cdPCPlayerAssignment", 8}, {"cdPCPlayerCount", PLAYBACKCONTROL_CHANGE_PLAYERS},
      {"cdPCOptions", PLAYBACKCONTROL_CHANGE_SETTINGS},
      {"cdPLBacktiming", PLAYLIST_CHANGE_TIMES},
      {"cdPOther", PLAYER_CHANGE_STATE}, {"cdPVolume", PLAYER_CHANGE_VOLUME}, {"cdPItem", PLAYER_CHANGE_SOURCE},
      {"cdPOptions", PLAYER_CHANGE_SETTINGS}, {"cdPLevelInfo", 4},
      {"cdCOGeneral", 1}, {"cdCOStatus", CONFIG_CHANGE_STATE}, {"cdCORestartCritical", CONFIG_CHANGE_VALUES},
      {"cdSCVolume", 1},
      {"cdDBConnectionDetails", 0x10004}, {"cdDBState", 0x20000}, {"cdDBOther", 0x40000},
      {"cdMDGeneral", METADATA_CHANGE_UNIQUEID}, {"cdMDBacktiming", 2}, {"cdMDState", METADATA_CHANGE_STATE},
      {"cdMDLink", 8}, {"cdMDFlags", METADATA_CHANGE_FLAGS}, {"cdMDTiming", METADATA_CHANGE_TIMES},
      {"cdMDStatus", METADATA_CHANGE_STATUS},
      {"cdADCNodes", DEVICECONFIG_CHANGE_NODES}, {"cdADCAssignment", DEVICECONFIG_CHANGE_ASSIGNMENT},
  };
  // The order is the value: the loop below numbers these names from 0, so pidArtist expects 0 and
  // pidContainerContent, the last of 22, expects 21. A name inserted in the middle shifts the
  // expectation for those after it.
  const char* const fields[] = {"pidArtist", "pidTitle", "pidDuration", "pidItemType", "pidFilename", "pidAttributes",
                                "pidInlineData", "pidDatabaseLink", "pidComment", "pidCueData", "pidCueMarkers",
                                "pidFadeDuration", "pidAmplification", "pidEndType", "pidColor", "pidIcon",
                                "pidPitch", "pidTempo", "pidExternalID", "pidTiming", "pidCustomizationFlag",
                                "pidContainerContent"};
  for (size_t i = 0; i < std::size(fields); ++i) c.push_back({fields[i], int64_t(i)});
  // Completes the 113 rows the constants test asserts: 90 in the list above, 22 numbered names and
  // this one.
  c.push_back({"NoObjectID", 0});
  return c;
}

// Generates one Pascal program from both tables, compiles and runs it, and compares its whole
// output with text built in the same loop. A missing type or constant therefore stops at Compile,
// while a wrong value shows as a differing line, such as MAX_REGION=254 against MAX_REGION=255.
TEST(BindingTablesTest, TheProgramWideTypesAndConstantsAreThoseOfTheReferenceLists) {
  scriptengine::Script script;
  for (const char* name : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(script);
  std::string out;
  // Captures out by reference and appends the pieces as they come. The comparison at the end
  // relies on Writeln closing each line with a single newline.
  script.SetOutput([&](const std::string& s) { out += s; });
  // Every type is usable as one; every constant writes its value.
  std::string text = "var\n  i: Integer;\n  b: Int64;\n";
  // The index keeps the variable names apart: v0, v1 and so on. The variables are not used
  // afterwards; naming the type in a declaration is the whole check.
  for (size_t i = 0; i < std::size(kTessaronTypes); ++i)
    text += "  v" + std::to_string(i) + ": " + kTessaronTypes[i] + ";\n";
  text += "begin\n";
  std::string expected;
  // The script and the expected text grow in the same pass, which keeps the order of the printed
  // lines and of the expected lines equal.
  for (const TConstantCase& c : TessaronConstants()) {
    const std::string name = c.Name;
    if (c.SetOf) {
      // Turns a set back into a number by testing members 0 to 31. A set holding members 0 and 2
      // gives 1 or 4, so 5 is written; an empty one such as DefaultEngineOptions leaves 0.
      // Int64(1) keeps bit 31 positive, and b is cleared first because the set rows share it. A
      // member numbered 32 or higher would not be seen.
      text += "  b := 0;\n  for i := 0 to 31 do if " + std::string(c.SetOf) + "(i) in " + name +
              " then b := b or (Int64(1) shl i);\n  Writeln('" + name + "=' + IntToStr(b));\n";
    } else if (c.Str) {
      // A string constant joins the label without conversion, so ccGUI must print ccGUI=gui.
      text += "  Writeln('" + name + "=' + " + name + ");\n";
    } else {
      // A number needs IntToStr to be joined to the label, and a negative one keeps its sign:
      // MIN_DB must print MIN_DB=-999.
      text += "  Writeln('" + name + "=' + IntToStr(" + name + "));\n";
    }
    // Str alone decides the form of the expected line; a set row leaves it null and is therefore
    // compared by its bits, written in decimal.
    expected += name + "=" + (c.Str ? std::string(c.Str) : std::to_string(c.Int)) + "\n";
  }
  text += "end.";
  // Fatal, because without a compiled program the run and the comparison below mean nothing. The
  // message text tells what the compiler refused.
  ASSERT_TRUE(script.Compile(text)) << script.MessageText();
  script.Execute();
  EXPECT_EQ(out, expected);
  // The script and its expectation come from the same tables, so a row deleted there would vanish
  // from both and the outputs would still match. These two totals catch that; change them together
  // with the tables.
  EXPECT_EQ(std::size(kTessaronTypes), 83u);
  EXPECT_EQ(TessaronConstants().size(), 113u);
}

// A compile-only check of three signatures: the item ID is passed as a string, DeleteItemsByID
// takes two string lists, and the result of GeneratePlaylist must fit an IPlaylist variable. The
// script is not executed, so no database is needed.
TEST(BindingTablesTest, TheDatabaseConnectionTakesItemIDsForFoldersAndGeneratesPlaylists) {
  scriptengine::Script script;
  // The script mixes types of both groups: IDBConnection comes from DBInterfaces, IStrings and
  // IPlaylist from TessaronInterfaces. The database units are imported after the program-wide
  // ones.
  for (const char* name :
       {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces", "DBTypes", "DBInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(script);
  EXPECT_TRUE(script.Compile(
      "var db: IDBConnection; ids, names: IStrings; p: IPlaylist;\n"
      "begin\n"
      "  if db <> nil then begin\n"
      "    db.AddItemToFolder('4711', 'news');\n"
      "    db.DeleteItemsByID(ids, names);\n"
      "    p := db.GeneratePlaylist('morning', 3600);\n"
      "  end;\n"
      "end."))
      << script.MessageText();
}

// IRemote stands in the table with 0 operations of its own, while GetTitle is an operation other
// scripts here call on IPlaylistItem. The compiler must refuse it on an IRemote variable instead
// of leaving the mistake to run time.
TEST(BindingTablesTest, AnOperationOfAMarkerInterfaceDoesNotCompile) {
  scriptengine::Script script;
  for (const char* name : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces"})
    bindings::FindBindingUnit(name)->CompileImport(script);
  EXPECT_FALSE(script.Compile("var r: IRemote; begin r.GetTitle; end."));
}

}  // namespace
}  // namespace tessaron

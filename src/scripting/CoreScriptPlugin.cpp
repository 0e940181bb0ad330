/*
 * Gives scripts their built-in functions and the factory, database, log, device and module
 * operations that need hand-written code. Each OnCreate adds binding units, which declare the
 * types and interfaces; TCoreScriptPlugin::OnCompile then registers plain functions as lambdas
 * over the plug-in's instance. The operations in the bindings namespace are free functions without
 * such a capture, so those that need an instance take it from the running script through
 * RunningInstance. Results travel back in the call's Result, and failures leave as exceptions
 * unless the function reports success as a Boolean.
 */
#include "scripting/CoreScriptPlugin.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <ctime>

#include "app/InstanceHelpers.h"
#include "app/RemoteController.h"
#include "db/DBPlaylistGenerator.h"
#include "framework/FileHelpers.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InterfaceList.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Clock.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/InstanceData.h"
#include "interfaces/LogInterfaces.h"
#include "interfaces/Logger.h"
#include "interfaces/Modules.h"
#include "interfaces/SerialPorts.h"
#include "model/ActionList.h"
#include "model/EventList.h"
#include "model/FilePlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

using bindings::WrapInterface;
using scriptengine::HostCall;
using scriptengine::Value;

namespace {

// Adapts a static binding unit to the reference-counted plug-in interface a script accepts. It
// borrows the unit, which has to outlive it, so several scripts can have bindings to the same
// unit.
class TUnitBinding : public TInterfacedObject, public virtual IScriptBinding {
 public:
  explicit TUnitBinding(const bindings::TBindingUnit* iUnit) : fUnit(iUnit) {}
  void CompileImport(scriptengine::Script& ioEngine) override { fUnit->CompileImport(ioEngine); }

 private:
  const bindings::TBindingUnit* fUnit;
};

// Works only inside a TRunningInstance scope on the same thread; elsewhere it raises instead of
// returning an empty reference. The result holds its own reference, so callers need no null check.
TRef<IInstanceData> RunningInstance() {
  IInstanceData* instance = bindings::CurrentInstance();
  if (!instance) throw Exception("No script is running");
  return TRef<IInstanceData>(instance);
}

// Accepts an empty instance and treats it like one without an engine, so callers always get a
// usable engine or an exception.
TRef<IEngine> EngineOf(const TRef<IInstanceData>& iInstance) {
  TRef<IEngine> engine = iInstance ? iInstance->GetEngine() : TRef<IEngine>();
  if (!engine) throw Exception("The playout engine is not running");
  return engine;
}

TRef<IPlaybackControl> PlaybackControlAt(const TRef<IInstanceData>& iInstance, int64_t iIndex) {
  TRef<IEngine> engine = EngineOf(iInstance);
  // The check is made on the 64-bit index before it is narrowed. Narrowing first could turn
  // 4294967296 into 0 and silently pick the first playlist.
  if (iIndex < 0 || iIndex >= engine->GetPlaybackControlCount())
    throw std::out_of_range("Playlist index out of range (" + std::to_string(iIndex) + ")");
  return engine->GetPlaybackControl(static_cast<int32_t>(iIndex));
}

TRef<IDatabase> DatabaseAt(const TRef<IInstanceData>& iInstance, int64_t iIndex) {
  TRef<IDatabaseList> list = iInstance ? iInstance->GetDatabases() : TRef<IDatabaseList>();
  // A missing list is reported like a bad index, so with no databases even index 0 raises.
  if (!list || iIndex < 0 || iIndex >= list->GetCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(iIndex) + ")");
  return list->GetItem(static_cast<int32_t>(iIndex));
}

// Gives 0 to iRange - 1, so a range of 6 yields 0 to 5. Zero or a negative range gives 0, because
// the distribution needs its lower bound not above its upper. Each thread seeds its own generator
// once, which lets scripts on several threads draw numbers without a lock.
int32_t RandomBelow(int64_t iRange) {
  if (iRange <= 0) return 0;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(0, iRange - 1)(generator));
}

}  // namespace

TRef<IScriptBinding> CreateUnitBinding(const std::string& iUnitName) {
  const bindings::TBindingUnit* unit = bindings::FindBindingUnit(iUnitName);
  // An unknown name raises here, while the plug-in is being set up, so TUnitBinding can use its
  // pointer unchecked. Names match without regard to case.
  if (!unit) throw Exception("No script binding unit " + iUnitName);
  return TRef<IScriptBinding>(new TUnitBinding(unit));
}

void TCoreScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  // The list order is the order in which the script receives the units; the types come ahead of
  // TessaronInterfaces. A name that is not registered stops the loop with an exception.
  for (const char* unit : {"ExportInterfaces", "SimpleXMLInterface", "TessaronTypes", "TessaronInterfaces"})
    iScript->AddPSPlugin(CreateUnitBinding(unit));
}

void TDBLiteScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  // These units are looked up in the same index as the core ones, so they must have been
  // registered before a script with this plug-in is created.
  for (const char* unit : {"DBTypes", "DBInterfaces"}) iScript->AddPSPlugin(CreateUnitBinding(unit));
}

void TBassAudioScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"BassTypes", "BassInterfaces"}) iScript->AddPSPlugin(CreateUnitBinding(unit));
}

void TCoreScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The plug-in belongs to its script and lives as long as it; the script
  // runs on one thread at a time, so the selections need no lock.
  TCoreScriptPlugin* self = this;
  // The lambdas copy this reference, so each holds the instance itself. The plug-in is captured as
  // a plain pointer, for its lifetime is tied to the script's.
  TRef<IInstanceData> instance = fInstance;
  IScript& script = *iScript;
  // The declaration text and the lambda must agree by hand: parameters are read by position,
  // counted from 0, with the accessor for their declared type. In CopyFile, for instance, 0 is the
  // source, 1 the destination and 2 the overwrite flag. Reordering a declaration means renumbering
  // the reads.
  script.AddFunction("procedure SystemLog(iMessage: string);",
                     [instance](HostCall& c) { LogTo(instance, lcInfo, c.Str(0)); });
  script.AddFunction("procedure RunScript(iFilename: string);",
                     [instance](HostCall& c) { RunScriptFile(instance, c.Str(0), ""); });
  script.AddFunction("procedure ExecuteCommand(iCommand: string);", [instance](HostCall& c) {
    // Without a remote controller the command is dropped and the script goes on.
    if (TRef<IRemoteController> controller = instance->GetRemoteController()) controller->ExecuteCommand(c.Str(0));
  });
  // Makes the handler for both variants; iHidden is fixed at registration, not passed by the
  // script. A failure is written to the log and then raised again, so it is recorded even when the
  // script catches it.
  const auto shell = [instance](bool iHidden) {
    return [instance, iHidden](HostCall& c) {
      try {
        if (iHidden)
          ShellOpenHidden(c.Str(0), c.Str(1));
        else
          ShellOpen(c.Str(0), c.Str(1));
      } catch (const std::exception& e) {
        LogTo(instance, lcError, e.what());
        throw;
      }
    };
  };
  script.AddFunction("procedure ShellExecute(iProgram, iParameters: string);", shell(false));
  script.AddFunction("procedure ShellExecuteHidden(iProgram, iParameters: string);", shell(true));
  script.AddFunction("function Random(iRange: integer): integer;",
                     [](HostCall& c) { c.Result = Value::Int(RandomBelow(c.Int(0))); });
  script.AddFunction("procedure SetApplicationTitle(iValue: string);", [](HostCall& c) {
    // The application object belongs to the GUI thread; a script on any
    // other thread hands the change over instead of touching it.
    const QString title = QString::fromStdString(c.Str(0));
    // The title is captured by value because the posted function may run after this call has
    // returned and its arguments are gone.
    PostToGUIThread([title] { QGuiApplication::setApplicationDisplayName(title); });
  });
  script.AddFunction("function PlaylistCount: integer;",
                     [instance](HostCall& c) { c.Result = Value::Int(EngineOf(instance)->GetPlaybackControlCount()); });
  script.AddFunction("function SelectPlaylist(iIndex: integer): boolean;", [instance, self](HostCall& c) {
    const int64_t index = c.Int(0);
    // The range is tested here so that a bad index gives False and keeps the earlier selection,
    // where PlaybackControlAt would raise. A negative index is answered without asking for the
    // engine; otherwise a missing engine still raises.
    if (index < 0 || index >= EngineOf(instance)->GetPlaybackControlCount()) {
      c.Result = Value::Bool(false);
      return;
    }
    self->fSelectedPlaybackControl = PlaybackControlAt(instance, index);
    c.Result = Value::Bool(true);
  });
  // Each of these two lambdas is registered under two names, so the Playlist and PlaybackControl
  // forms share one behaviour and one selection.
  const auto playlist = [instance](HostCall& c) { c.Result = WrapInterface(PlaybackControlAt(instance, c.Int(0))); };
  const auto current = [instance, self](HostCall& c) {
    // The selection is kept as a reference to the control, not as an index, so it stays the same
    // control if positions change. Before the first successful SelectPlaylist, playlist 0 is used,
    // which raises when there is none.
    c.Result = WrapInterface(self->fSelectedPlaybackControl ? self->fSelectedPlaybackControl
                                                            : PlaybackControlAt(instance, 0));
  };
  script.AddFunction("function Playlist(iIndex: integer): IPlaybackControl;", playlist);
  script.AddFunction("function CurrentPlaylist: IPlaybackControl;", current);
  script.AddFunction("function PlaybackControl(iIndex: integer): IPlaybackControl;", playlist);
  script.AddFunction("function CurrentPlaybackControl: IPlaybackControl;", current);
  script.AddFunction("function Cartwall: ICartwallControl;",
                     [instance](HostCall& c) { c.Result = WrapInterface(EngineOf(instance)->GetCartwallControl()); });
  script.AddFunction("function DatabaseCount: integer;", [instance](HostCall& c) {
    TRef<IDatabaseList> list = instance->GetDatabases();
    // No database list counts as zero databases, so a loop over the count does nothing.
    c.Result = Value::Int(list ? list->GetCount() : 0);
  });
  script.AddFunction("function SelectDatabase(iIndex: integer): boolean;", [instance, self](HostCall& c) {
    TRef<IDatabaseList> list = instance->GetDatabases();
    const int64_t index = c.Int(0);
    const bool ok = list && index >= 0 && index < list->GetCount();
    // Here an index is remembered, not an object. CurrentDatabase looks it up afresh each time, so
    // after a change to the list it may give another database, or raise if the index no longer
    // exists.
    if (ok) self->fSelectedDatabase = static_cast<int32_t>(index);
    c.Result = Value::Bool(ok);
  });
  script.AddFunction("function Database(iIndex: integer): IDatabase;",
                     [instance](HostCall& c) { c.Result = WrapInterface(DatabaseAt(instance, c.Int(0))); });
  script.AddFunction("function CurrentDatabase: IDatabase;", [instance, self](HostCall& c) {
    c.Result = WrapInterface(DatabaseAt(instance, self->fSelectedDatabase));
  });
  script.AddFunction("function ComPort(iPort: string): IComPort;", [instance](HostCall& c) {
    TRef<ISerialPortManager> ports = instance->GetSerialPortManager();
    // Gives nil when the instance has no serial port manager, so scripts should test the result
    // before using the port.
    c.Result = ports ? WrapInterface(ports->GetPort(c.Str(0))) : Value();
  });
  script.AddFunction("function Engine: IEngine;", [instance](HostCall& c) { c.Result = WrapInterface(instance->GetEngine()); });
  script.AddFunction("function Factory: IFactory;", [instance](HostCall& c) { c.Result = WrapInterface(instance->GetFactory()); });
  script.AddFunction("function Config: IConfiguration;", [instance](HostCall& c) { c.Result = WrapInterface(instance->GetConfig()); });
  script.AddFunction("function FakeNow: TDateTime;", [instance](HostCall& c) { c.Result = Value::Float(instance->FakeNow()); });
  script.AddFunction("function Instance: IInstanceData;", [instance](HostCall& c) { c.Result = WrapInterface(instance); });
  script.AddFunction("procedure Sleep(milliseconds: Cardinal);", [](HostCall& c) {
    // On the program's clock, in slices, so an abort of the script is not
    // held up by a long sleep.
    int64_t left = std::max<int64_t>(0, c.Int(0));
    // An abort is noticed before each slice, so it waits about 50 ms at most on that clock.
    // Sleep(120) becomes slices of 50, 50 and 20; a negative time was raised to 0 above and
    // returns at once.
    while (left > 0 && !c.Aborted()) {
      const int64_t slice = std::min<int64_t>(left, 50);
      ClockSleep(static_cast<uint32_t>(slice));
      left -= slice;
    }
  });
  script.AddFunction("function IntToHex(Value: int64; Digits: integer): string;", [](HostCall& c) {
    // Large enough for the longest output: 16 hexadecimal digits and the terminator.
    char buffer[32];
    // A negative number of Integer's range shows its 32 bits unless more
    // digits are asked.
    const int64_t value = c.Int(0), digits = std::clamp<int64_t>(c.Int(1), 0, 16);
    // IntToHex(-1, 4) gives FFFFFFFF, while IntToHex(-1, 16) takes the 64-bit path and gives
    // sixteen F digits. The cast to uint32_t below is what drops the upper half.
    const bool integer = value < 0 && value >= INT32_MIN && digits <= 8;
    // The digit count is a minimum width filled with zeros, not a limit: 255 with 4 digits gives
    // 00FF, and 4096 with 2 digits still gives 1000.
    std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(digits),
                  integer ? static_cast<unsigned long long>(static_cast<uint32_t>(value))
                          : static_cast<unsigned long long>(value));
    c.Result = Value::Str(buffer);
  });
  script.AddFunction("function GetRuntimeData(iKey: string): string;",
                     [instance](HostCall& c) { c.Result = Value::Str(instance->GetRuntimeData(c.Str(0))); });
  script.AddFunction("procedure SetRuntimeData(iKey: string; iValue: string);",
                     [instance](HostCall& c) { instance->SetRuntimeData(c.Str(0), c.Str(1)); });
  script.AddFunction("function FileAge(const FileName: string; out FileDateTime: TDateTime): Boolean;", [](HostCall& c) {
    struct stat info {};
    // When the file cannot be examined, the out parameter is left untouched and the result alone
    // tells the script.
    if (::stat(c.Str(0).c_str(), &info) != 0) {
      c.Result = Value::Bool(false);
      return;
    }
    struct tm local {};
    const time_t seconds = info.st_mtime;
    localtime_r(&seconds, &local);
    // Writing to Arg(1) is how the out parameter gets its value. The tm fields count years from
    // 1900 and months from 0, so 124 and 0 mean January 2024. The time is local, in whole seconds,
    // with the milliseconds set to 0.
    c.Arg(1) = Value::Float(EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                           local.tm_min, local.tm_sec, 0));
    c.Result = Value::Bool(true);
  });
  script.AddFunction("function MoveFile(const OldName, NewName: string): boolean;", [](HostCall& c) {
    std::error_code ec;
    // The error_code form makes a failure a plain False instead of an exception. On POSIX systems
    // an existing target file is replaced, and a move to another file system fails, since rename
    // does not copy.
    std::filesystem::rename(c.Str(0), c.Str(1), ec);
    c.Result = Value::Bool(!ec);
  });
  script.AddFunction("function CopyFile(const iSource, iDestination: string; iOverwrite: boolean): boolean;",
                     [](HostCall& c) {
                       // CopyFileOrRaise reports by exception, but the script function promises a
                       // Boolean, so the failure is turned into False and its reason is lost to
                       // the script.
                       try {
                         CopyFileOrRaise(c.Str(0), c.Str(1), c.Bool(2));
                         c.Result = Value::Bool(true);
                       } catch (const std::exception&) {
                         c.Result = Value::Bool(false);
                       }
                     });
  script.AddFunction("procedure ShowMessage(const iMessage: string);", [instance](HostCall& c) {
    TRef<IRemoteController> controller = instance->GetRemoteController();
    // With no controller there is nowhere to show the text, and the call ends quietly.
    if (!controller) return;
    const std::string command = "SHOWMESSAGE " + c.Str(0);
    // The text is the user's, not a command line: a ";" in it stays text.
    if (auto* own = dynamic_cast<TRemoteController*>(controller.get()))
      own->ExecuteSingleCommand(command);
    else {
      // Other controllers are reached through ExecuteCommand, which takes a command line. To keep
      // the text in one command its semicolons become commas: "Stop; go" is shown as "Stop, go".
      std::string safe = command;
      for (char& ch : safe)
        if (ch == ';') ch = ',';
      controller->ExecuteCommand(safe);
    }
  });
  script.AddFunction("function URLEncode(iString: string): string;",
                     [](HostCall& c) { c.Result = Value::Str(PercentEncode(c.Str(0))); });
  script.AddFunction("function ISOWeek(DateTime: TDateTime): integer;",
                     [](HostCall& c) { c.Result = Value::Int(ISOWeek(c.Float(0))); });
  script.AddFunction("function FileExists(const FileName: string): Boolean;", [](HostCall& c) {
    std::error_code ec;
    // True for regular files, also through a symbolic link, but False for a folder. An error
    // during the check gives False too, since ec receives it.
    c.Result = Value::Bool(std::filesystem::is_regular_file(c.Str(0), ec));
  });
  // A TTimeValue is already a number of seconds, so this function and its reverse pass the value
  // through unchanged; they exist for the script's declared types.
  script.AddFunction("function SecondsToTimeValue(iSeconds: double): TTimeValue;",
                     [](HostCall& c) { c.Result = Value::Float(c.Float(0)); });
  script.AddFunction("function TimeValueToSeconds(iValue: TTimeValue): double;",
                     [](HostCall& c) { c.Result = Value::Float(c.Float(0)); });
  script.AddFunction("function Exp(const X: Extended): Extended;", [](HostCall& c) { c.Result = Value::Float(std::exp(c.Float(0))); });
  script.AddFunction("function Ln(const X: Extended): Extended;", [](HostCall& c) {
    const double x = c.Float(0);
    // std::log would return minus infinity for 0 and NaN for negative numbers; raising stops the
    // script at the cause instead of letting such a value spread.
    if (x <= 0) throw std::domain_error("Invalid floating point operation");
    c.Result = Value::Float(std::log(x));
  });
  script.AddFunction("function FormatTimeValue(iFormat: string; iTruncate: boolean; iValue: TTimeValue): string;",
                     [](HostCall& c) { c.Result = Value::Str(FormatDuration(c.Str(0), c.Bool(1), c.Float(2))); });
  script.AddFunction("function ScaleToDB(iScale: single): single;", [](HostCall& c) {
    // The value is narrowed to float for the conversion, so a round trip through ScaleToDB and
    // DBToScale need not return exactly the same digits.
    c.Result = Value::Float(FaderPositionToDecibel(0, static_cast<float>(c.Float(0))));
  });
  script.AddFunction("function DBToScale(iDB: single): single;", [](HostCall& c) {
    c.Result = Value::Float(DecibelToFaderPosition(0, static_cast<float>(c.Float(0))));
  });
  script.AddFunction("function FindFiles(iPattern: string; iRecursive: boolean): IStrings;", [](HostCall& c) {
    // The list is created before the search, so a pattern without matches yields an empty list and
    // not nil; scripts can read its count directly.
    TRef<TStringsAdapter> list = MakeRef<TStringsAdapter>();
    for (const std::string& file : ListFiles(c.Str(0), c.Bool(1))) list->Add(file);
    c.Result = WrapInterface(TRef<IStrings>(list));
  });
  script.AddFunction("function ExtractFileName(const FileName: string): string;", [](HostCall& c) {
    const std::string name = c.Str(0);
    // Both kinds of slash separate folders, and the last of either counts: "music/new\a.mp3" gives
    // "a.mp3". A name without a slash comes back whole, and one that ends in a slash gives an
    // empty string.
    const size_t slash = name.find_last_of("/\\");
    c.Result = Value::Str(slash == std::string::npos ? name : name.substr(slash + 1));
  });
  script.AddFunction("function DeleteFile(const FileName: string): Boolean;", [](HostCall& c) {
    std::error_code ec;
    // True means that something was removed. For a missing file remove returns false without an
    // error, so the script cannot tell that case from a failed deletion.
    c.Result = Value::Bool(std::filesystem::remove(c.Str(0), ec) && !ec);
  });
}

namespace bindings {

// The factory's operations that create objects, for the instance of the
// running script.
void FactoryCreatePlaylist(IInterface*, HostCall& c) { c.Result = WrapInterface(CreatePlaylist(RunningInstance())); }
// The functions from here on have the binding table's signature. The creating ones ignore the
// object they are called on, because the new object belongs to the running script's instance, and
// they raise when no script is running.
void FactoryCreateTemporaryPlaylist(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreateTemporaryPlaylist(RunningInstance()));
}
void FactoryCreateStrings(IInterface*, HostCall& c) {
  // A string list belongs to no instance, so this one works without RunningInstance, as do the
  // persistent values and XML documents below.
  c.Result = WrapInterface(TRef<IStrings>(MakeRef<TStringsAdapter>()));
}
void FactoryCreateFilePlaylistItem(IInterface*, HostCall& c) {
  // The second argument is a script set, which ArgSet turns into the program's set type through
  // its low 32 bits; a value that is neither set nor integer means no tasks.
  c.Result = WrapInterface(CreateFilePlaylistItem(RunningInstance(), c.Str(0), ArgSet<TFileImportTasks>(c, 1)));
}
void FactoryCreatePlaylistItemFromFile(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemFromFile(RunningInstance(), c.Str(0), ArgSet<TFileImportTasks>(c, 1)));
}
void FactoryCreatePlaylistItemFromXMLString(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemFromXMLString(RunningInstance(), c.Str(0)));
}
void FactoryCreateBreakPlaylistItem(IInterface*, HostCall& c) {
  // The class ID fixes the kind of item. The ID is plain text that the compiler cannot check, so a
  // changed class ID has to be changed here too.
  c.Result = WrapInterface(CreatePlaylistItemByClassID(RunningInstance(), "Break"));
}
void FactoryCreateCommandPlaylistItem(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemByClassID(RunningInstance(), "Command"));
}
void FactoryCreateSilencePlaylistItem(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreateSilencePlaylistItem(RunningInstance()));
}
void FactoryCreatePlaylistFromFile(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistFromFile(RunningInstance(), c.Str(0)));
}

void FactoryCreateMultiPlaylist(IInterface*, HostCall& c) { c.Result = WrapInterface(CreateMultiPlaylist(RunningInstance())); }
void FactoryCreateActionList(IInterface*, HostCall& c) { c.Result = WrapInterface(CreateActionList(RunningInstance())); }
void FactoryCreateEventList(IInterface*, HostCall& c) { c.Result = WrapInterface(CreateEventList(RunningInstance())); }
void FactoryCreateEventListItem(IInterface*, HostCall& c) { c.Result = WrapInterface(CreateEventListItem(RunningInstance())); }
void FactoryCreatePlaylistItemFromXML(IInterface*, HostCall& c) {
  // ArgIntf passes nil on as an empty reference and raises for an object without the wanted
  // interface, so the creating function must cope with the former alone.
  c.Result = WrapInterface(CreatePlaylistItemFromXML(RunningInstance(), ArgIntf<ISXMLNode>(c, 0)));
}
void FactoryCreatePlaylistItemFromPersistentObject(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemFromPersistentObject(RunningInstance(), ArgIntf<IPersistentObject>(c, 0)));
}
void FactoryCreateContainerPlaylistItem(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemByClassID(RunningInstance(), "Container"));
}
void FactoryCreateRegionContainerPlaylistItem(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemByClassID(RunningInstance(), "RegionContainer"));
}
void FactoryCreateDummyPlaylistItem(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemByClassID(RunningInstance(), "Dummy"));
}
void FactoryCreateStreamPlaylistItem(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreatePlaylistItemByClassID(RunningInstance(), "Stream"));
}
void FactoryCreateHookContainer(IInterface*, HostCall& c) {
  c.Result = WrapInterface(CreateHookContainer(RunningInstance(), ArgIntf<IPlaylist>(c, 0)));
}
void FactoryCreatePersistentNull(IInterface*, HostCall& c) {
  // The temporary from MakeRef lives until the end of the full expression, so the object still
  // exists when the interface reference takes its own hold on it. The five functions that follow
  // use the same step.
  c.Result = WrapInterface(TRef<IPersistentNull>(MakeRef<TPersistentNull>().get()));
}
void FactoryCreatePersistentNumber(IInterface*, HostCall& c) {
  c.Result = WrapInterface(TRef<IPersistentNumber>(MakeRef<TPersistentNumber>(c.Float(0)).get()));
}
void FactoryCreatePersistentString(IInterface*, HostCall& c) {
  c.Result = WrapInterface(TRef<IPersistentString>(MakeRef<TPersistentString>(c.Str(0)).get()));
}
void FactoryCreatePersistentBoolean(IInterface*, HostCall& c) {
  c.Result = WrapInterface(TRef<IPersistentBoolean>(MakeRef<TPersistentBoolean>(c.Bool(0)).get()));
}
void FactoryCreatePersistentObject(IInterface*, HostCall& c) {
  c.Result = WrapInterface(TRef<IPersistentObject>(MakeRef<TPersistentObject>().get()));
}
void FactoryCreatePersistentArray(IInterface*, HostCall& c) {
  c.Result = WrapInterface(TRef<IPersistentArray>(MakeRef<TPersistentArray>().get()));
}

// A GUID as scripts write it, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
TGUID ArgGUID(HostCall& c, int iIndex) {
  const std::string text = c.Str(iIndex);
  try {
    // The length is 32 digits, 4 hyphens and 2 braces, 38 in all. A text of another length is not
    // parsed, and a const char* thrown by the parser is swallowed, so both cases reach the one
    // conversion error below, which quotes the text.
    if (text.size() == 38) return TGUID::Parse(text.c_str());
  } catch (const char*) {
  }
  throw EConvertError("'" + text + "' is not a valid GUID value");
}
void FactoryGetClasses(IInterface* o, HostCall& c) {
  TRef<TInterfaceList> list = MakeRef<TInterfaceList>();
  // Each class is added as a plain IInterface reference, since the list takes no narrower type;
  // the script casts the entries back when it needs them.
  for (const TRef<IFactoryClass>& cls : Self<IFactory>(o)->GetClasses(ArgGUID(c, 0))) list->Add(TRef<IInterface>(cls.get()));
  c.Result = WrapInterface(TRef<IInterfaceList>(list.get()));
}
void FactoryCreateObject(IInterface* o, HostCall& c) {
  // The GUID is read in a statement of its own, so a malformed one is reported before the factory
  // or the other argument is touched.
  const TGUID guid = ArgGUID(c, 0);
  c.Result = WrapInterface(Self<IFactory>(o)->CreateObject(guid, ArgRanged<int32_t>(c, 1)));
}
void FactoryRegisterClass(IInterface* o, HostCall& c) {
  const TGUID guid = ArgGUID(c, 0);
  TRef<IFactoryClass> cls = ArgIntf<IFactoryClass>(c, 1);
  // ArgIntf lets nil through, but an empty class must not enter the factory's registry, so it is
  // refused here.
  if (!cls) throw std::invalid_argument("RegisterClass needs a class");
  // The number is checked against the 32-bit range first, so a larger one raises instead of being
  // cut to a different value.
  Self<IFactory>(o)->RegisterClass(guid, cls, ArgRanged<int32_t>(c, 2));
}
void FactoryCreateXMLDocument(IInterface*, HostCall& c) { c.Result = WrapInterface(CreateXMLDoc()); }
void FactoryCreateXMLDocumentFromString(IInterface*, HostCall& c) { c.Result = WrapInterface(CreateXMLDocFromXML(c.Str(0))); }
// The file import settings the factory keeps.
IFileImportSettings& ImportSettings(IInterface* o) { return *Self<IFileImportSettings>(o); }
void FactoryGetFileImportOptions(IInterface* o, HostCall& c) {
  // Goes out as a 32-byte script set and comes back in the setter through ArgSet, so a script can
  // read the options, change a member and write them back.
  c.Result = SetValue(ImportSettings(o).GetFileImportOptions().Bits());
}
void FactorySetFileImportOptions(IInterface* o, HostCall& c) {
  ImportSettings(o).SetFileImportOptions(ArgSet<TFileImportOptions>(c, 0));
}
void FactoryGetDefaultItemType(IInterface* o, HostCall& c) {
  // Enumerations travel as their ordinal. The setter checks the number against the enumeration's
  // count, so an ordinal outside it raises and the stored type stays as it was.
  c.Result = Value::Int(int64_t(ImportSettings(o).GetDefaultItemType()));
}
void FactorySetDefaultItemType(IInterface* o, HostCall& c) {
  ImportSettings(o).SetDefaultItemType(ArgEnum<TPlaylistItemType>(c, 0));
}
void FactoryGetQMDFolder(IInterface* o, HostCall& c) { c.Result = Value::Str(ImportSettings(o).GetQMDFolder()); }
void FactorySetQMDFolder(IInterface* o, HostCall& c) { ImportSettings(o).SetQMDFolder(c.Str(0)); }

// One hour from a template of the own database, for no particular slot; the
// generator's warnings are dropped.
void DBConnectionGeneratePlaylist(IInterface* o, HostCall& c) {
  TRef<IDBConnection> database(Self<IDBConnection>(o));
  // Checked first so that a closed connection gives a clear error instead of a failure somewhere
  // inside the generator.
  if (database->GetState() != dsConnected) throw std::runtime_error("Not connected");
  TDBPlaylistGenerator generator(RunningInstance(), database, 0);
  // Exists because the generator wants somewhere to put its warnings; it goes away with this call,
  // so the script sees just the playlist.
  TRef<IStrings> warnings;
  c.Result = WrapInterface(generator.GenerateSinglePlaylist(c.Str(0), 0, c.Float(1), warnings));
}

// The filters of a play-log target; every kind the program has keeps them.
ILogInterfaceFilters& LogFilters(IInterface* o) {
  // A cross cast: the filters are a separate interface on the same object, not a base of the one
  // passed in. The returned reference is borrowed and holds only while the log object lives.
  ILogInterfaceFilters* filters = dynamic_cast<ILogInterfaceFilters*>(o);
  if (!filters) throw std::runtime_error("This log interface has no item type and region filters");
  return *filters;
}
void LogInterfaceGetIncludeItemTypes(IInterface* o, HostCall& c) {
  c.Result = SetValue(LogFilters(o).GetIncludeItemTypes().Bits());
}
void LogInterfaceSetIncludeItemTypes(IInterface* o, HostCall& c) {
  LogFilters(o).SetIncludeItemTypes(ArgSet<TPlaylistItemTypes>(c, 0));
}
// Regions use the full range 0 to 255 and so go through the byte-set pair, whereas item types fit
// the 32 bits of SetValue and ArgSet.
void LogInterfaceGetRegions(IInterface* o, HostCall& c) { c.Result = ByteSetValue(LogFilters(o).GetRegions()); }
void LogInterfaceSetRegions(IInterface* o, HostCall& c) { LogFilters(o).SetRegions(ArgByteSet(c, 0)); }

// The device recording goes to when nothing else is assigned, as the
// instance's device assignment chooses it from the instance's list (the
// first device that is not the no-audio device, else the last one; nil for
// an empty list).
void RecordDeviceListGetDefaultDevice(IInterface* o, HostCall& c) {
  TRef<IRecordDeviceList> list(Self<IRecordDeviceList>(o));
  TRef<IInstanceData> instance = RunningInstance();
  // Compares identity, not content: another list holding the same devices is refused, because the
  // configuration asked below chooses from the instance's own list.
  if (list != instance->GetRecordDevices())
    throw std::runtime_error("Only the instance's record device list has a default device");
  TRef<IAudioDeviceConfig> config = instance->GetDeviceConfig();
  if (!config) throw std::runtime_error("The audio device configuration is not available");
  // The configuration returns a general device for the recording type; Supports asks it for the
  // recording interface the script function declares.
  c.Result = WrapInterface(Supports<IRecordDevice>(config->GetDefaultDevice(adtRecording)));
}

// A module's instance is the instance whose module list holds it; scripts
// reach the modules of their own instance only.
void ModuleGetInstance(IInterface* o, HostCall& c) {
  IModule* module = Self<IModule>(o);
  TRef<IInstanceData> instance = RunningInstance();
  TRef<IModuleList> modules = instance->GetModules();
  for (int32_t i = 0, count = modules ? modules->GetCount() : 0; i < count; ++i) {
    // Both sides are IModule pointers, so this finds the very object and not one that is merely
    // alike. With no module list the count is 0, the loop is skipped and the error below is
    // raised.
    if (modules->GetItem(i).get() == module) {
      c.Result = WrapInterface(instance);
      return;
    }
  }
  throw std::runtime_error("The module is not loaded in this instance");
}

// These three take just the call, with no object in front, since scripts use them as plain
// functions and not as interface operations. The first two do the same as the factory's XML
// operations above.
void ScriptCreateXMLDoc(HostCall& c) { c.Result = WrapInterface(CreateXMLDoc()); }
void ScriptCreateXMLDocFromXML(HostCall& c) { c.Result = WrapInterface(CreateXMLDocFromXML(c.Str(0))); }
void ScriptCreateXMLDocFromFile(HostCall& c) { c.Result = WrapInterface(CreateXMLDocFromFile(c.Str(0))); }

}  // namespace bindings

}  // namespace tessaron

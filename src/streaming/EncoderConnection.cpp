/*
 * Carries the program's sound to streaming servers and keeps the connections alive. The feed's
 * thread hands in float frames, which are mixed down to 16-bit stereo and written to an external
 * encoder program; what that program puts out goes to the server through libshout or the Ultravox
 * source. Activation only sets a state and wakes the connect thread, which logs in, installs the
 * finished connection as fCast and starts over when it is lost. Two more threads send titles and
 * fetch listener counts, so a slow server holds up neither playout nor message handling. The
 * object's own lock guards settings and state, fCastLock the pointer to the connection, and the
 * connection's ShoutLock the data on its way to the server.
 */
#include "streaming/EncoderConnection.h"

#include <curl/curl.h>
#include <shout/shout.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "app/CurlSupport.h"
#include "app/Placeholders.h"
#include "audio/BassHelpers.h"
#include "audiolib/CommandLine.h"
#include "framework/Enum.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"
#include "model/UpcomingItems.h"
#include "streaming/UltravoxSource.h"

namespace tessaron {

// ---- helpers ----------------------------------------------------------------------------------

int32_t ClampDelaySeconds(int32_t iSeconds) { return std::max<int32_t>(1, iSeconds); }

// Takes two notations: text of digits only is a bit mask, so "5" selects the types of bits 0 and
// 2, while other text goes to FromString by names. Empty text also goes to FromString, together
// with the default.
TPlaylistItemTypes ReadItemTypes(const std::string& iText, TPlaylistItemTypes iDefault) {
  // Earlier versions of this program wrote the set as its bit number.
  if (!iText.empty() && std::all_of(iText.begin(), iText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    try {
      // The mask drops bits that belong to no known type, so a stored number cannot put an
      // undefined value into the set.
      return TPlaylistItemTypes::FromBits(uint32_t(std::stoul(iText)) &
                                          TEnumSet<TPlaylistItemTypes>::AllValues().Bits());
    } catch (const std::exception&) {
      // A number too long for stoul throws out_of_range and ends here with the default.
      return iDefault;
    }
  }
  return TEnumSet<TPlaylistItemTypes>::FromString(iText, iDefault);
}

std::string PercentEncodeText(const std::string& iText) { return PercentEncode(iText); }

// Builds the argument list for the encoder program, which gets raw 16-bit stereo samples and must
// be told their rate, as raw data has no header. The user's options stand before the closing
// dashes that select standard input and output. MP3, mono, 44100, 128 and the options "-q 2" give:
// lame -m m -a -r -s 44100 -b 128 -q 2 -
std::vector<std::string> BuildEncoderArgs(TBassStreamingFormat iFormat, TAudioMode iMode, int32_t iRate,
                                          int32_t iBitrate, const std::string& iOptions) {
  using alib::detail::SplitCommandLine;
  std::vector<std::string> args;
  const std::vector<std::string> options = SplitCommandLine(iOptions);
  auto append = [&](const std::vector<std::string>& iMore) { args.insert(args.end(), iMore.begin(), iMore.end()); };
  const std::string rate = std::to_string(iRate);
  const std::string bitrate = std::to_string(iBitrate);
  switch (iFormat) {
    case sfMP3: {
      // Mono: lame downmixes ("-a") the stereo samples it is given.
      append({"lame", "-m"});
      if (iMode == amMono) append({"m", "-a"});
      else append({iMode == amJointStereo ? "j" : "s"});
      append({"-r", "-s", rate, "-b", bitrate});
      append(options);
      append({"-"});
      break;
    }
    case sfOggVorbis:
      append({"oggenc", "-r", "-R", rate, "-m", bitrate, "-M", bitrate});
      if (iMode == amMono) append({"--downmix"});
      append(options);
      append({"-"});
      break;
    case sfOpus:
      append({"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", rate, "--raw-chan", "2", "--bitrate", bitrate});
      if (iMode == amMono) append({"--downmix-mono"});
      append(options);
      append({"-", "-"});
      break;
    // The options are the whole command line here, program name included; mode, rate and bit rate
    // are not added. Empty options yield an empty list.
    case sfCustom:
      args = options;
      break;
  }
  return args;
}

namespace {

// Closes and frees a libshout handle (closed until libshout says it is
// unconnected: after a failed login one close is not always enough).
void CloseShout(shout_t* iShout) {
  if (!iShout) return;
  // The close in the condition does the work. Four tries bound the loop, so a handle that does not
  // get to the unconnected state cannot hold the caller; it is freed either way.
  for (int i = 0; i < 4 && shout_close(iShout) != SHOUTERR_UNCONNECTED; ++i) {
  }
  shout_free(iShout);
}

// Write callback for curl: returning a count other than the one delivered makes curl abort the
// transfer with an error. The size is tested before appending, so a reply can pass 4 MiB by one
// piece before the next piece stops it.
size_t CurlCollect(char* iData, size_t iSize, size_t iCount, void* iUser) {
  auto* body = static_cast<std::string*>(iUser);
  if (body->size() > 4 * 1024 * 1024) return 0;
  body->append(iData, iSize * iCount);
  return iSize * iCount;
}

// Takes the number from the first match's group 1, in any letter case: "<listeners>12</listeners>"
// answers 12 for the Icecast pattern. The pattern must therefore have one group that holds digits.
int32_t ParseCount(const std::string& iReply, const char* iPattern, const char* iError) {
  static const std::regex::flag_type flags = std::regex::icase | std::regex::ECMAScript;
  std::smatch match;
  if (std::regex_search(iReply, match, std::regex(iPattern, flags))) {
    try {
      return std::stoi(match[1].str());
    } catch (const std::exception&) {
    }
  }
  // Reached when nothing matched and also when the digits do not fit an int, because the handler
  // above swallows stoi's exception. The message carries the whole reply.
  throw EMessage(FormatArgs(Translate(iError), {iReply}));
}

}  // namespace

// A blocking GET that answers the body or throws EMessage with curl's error text. It can take the
// full time-out, so callers run it on their own threads and without holding the object's lock.
std::string StreamingHTTPGet(const std::string& iURL, const std::string& iUser, const std::string& iPassword,
                             long iTimeoutMs) {
  EnsureCurlInitialized();
  CURL* curl = curl_easy_init();
  if (!curl) throw EMessage("Cannot create HTTP request");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, iURL.c_str());
  // Without this curl may use signals for its time-outs, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, iTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, iTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlCollect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Turns an HTTP status of 400 or above into a failure of the transfer. Otherwise a refused login
  // would come back as an ordinary body and be parsed as a reply.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // One of the two is enough to send a basic login; with both empty the request goes out without
  // one.
  if (!iUser.empty() || !iPassword.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, iUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, iPassword.c_str());
  }
  const CURLcode rc = curl_easy_perform(curl);
  // Freed before the result is tested, so the throw below does not leak the handle.
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw EMessage(curl_easy_strerror(rc));
  return body;
}

namespace {

// A connection's settings as text, without its on/off switch.
std::string SettingsText(const TRef<IConfigObject>& iObject) {
  // The class ID leads the text, so two kinds of connection with the same values do not compare as
  // equal.
  std::string text = iObject->GetObjectClassID() + "\n";
  TRef<IConfigValues> values = iObject->GetConfig();
  for (int32_t i = 0; values && i < values->GetCount(); ++i) {
    const std::string line = values->GetItem(i);
    // Leaving out the switch lets a connection that was only turned on or off match its running
    // counterpart and keep its stream.
    if (line.rfind("Enabled=", 0) != 0) text += line + "\n";
  }
  return text;
}

}  // namespace

// Brings the running list in line with an edited one while disturbing as few streams as possible.
// Equal settings are paired first, then the remaining entries reconfigure a running connection of
// the same class, then unclaimed running ones are removed, and at last new ones are inserted and
// the order is set. Live [A, B] and edited [B, A2], with A2 a changed A: B is paired untouched, A
// takes A2's settings, and the list is reordered to [B, A].
void ApplyEncoderConnections(const TRef<IConfigObjectList>& iLive, const TRef<IConfigObjectList>& iEdited) {
  if (!iLive || !iEdited) return;
  struct TEntry {
    TRef<IConfigObject> Object;
    std::string Settings;
    TRef<IConfigObject> Match;  // edited: the running one it becomes
    bool Claimed = false;       // running: taken by an edited entry
  };
  // The settings texts are taken once, before anything is changed, so the comparisons below do not
  // see the effects of reconfiguring.
  auto entries = [](const TRef<IConfigObjectList>& iList) {
    std::vector<TEntry> result;
    for (int32_t i = 0; i < iList->GetCount(); ++i)
      if (TRef<IConfigObject> object = Supports<IConfigObject>(iList->GetListItem(i)))
        result.push_back(TEntry{object, SettingsText(object), nullptr, false});
    return result;
  };
  std::vector<TEntry> live = entries(iLive);
  std::vector<TEntry> edited = entries(iEdited);
  // Unchanged entries first, then the changed ones take a running
  // connection of their kind in order.
  for (TEntry& e : edited)
    for (TEntry& l : live)
      if (!l.Claimed && l.Settings == e.Settings) {
        // A running connection is claimed once at most. Of two identical edited entries with one
        // running counterpart, the second has to take another connection of its class or becomes a
        // new one.
        l.Claimed = true;
        e.Match = l.Object;
        break;
      }
  for (TEntry& e : edited) {
    if (e.Match) continue;
    for (TEntry& l : live)
      if (!l.Claimed && l.Object->GetObjectClassID() == e.Object->GetObjectClassID()) {
        l.Claimed = true;
        e.Match = l.Object;
        // Reconfigured while stopped, so that it restarts once, whatever
        // its kind marks when it loads settings.
        const bool working = l.Object->GetEnabled() && l.Object->GetActive();
        if (working) l.Object->SetActive(false);
        TRef<IConfigValues> values = e.Object->GetConfig();
        // The running connection's own switch replaces the edited one, so that loading the
        // settings does not turn it on or off in between. The edited switch is applied in the last
        // loop.
        values->WriteOnOff("Enabled", l.Object->GetEnabled());
        l.Object->SetConfig(values);
        if (working) l.Object->SetActive(true);
        break;
      }
  }
  // Removal comes before the ordering loop, whose positions would otherwise count connections that
  // are about to go.
  for (TEntry& l : live)
    if (!l.Claimed) iLive->Remove(TRef<IInterface>(l.Object.get()));
  for (size_t i = 0; i < edited.size(); ++i) {
    TEntry& e = edited[i];
    if (!e.Match) {
      // The running list gets a clone, so the edited object stays in its own list and is not
      // shared between the two.
      TRef<ISerializable> copy = Supports<ISerializable>(TRef<IInterface>(e.Object.get()))->Clone();
      e.Match = Supports<IConfigObject>(TRef<IInterface>(copy.get()));
      if (!e.Match) continue;
      // The position is capped at the list's count, because an entry skipped just above leaves the
      // list shorter than the index.
      iLive->Insert(std::min<int32_t>(int32_t(i), iLive->GetCount()), TRef<IInterface>(e.Match.get()));
    } else {
      const int32_t at = iLive->IndexOf(TRef<IInterface>(e.Match.get()));
      // Positions settle from front to back: when entry i is handled, those before it already
      // stand in place, so a move to i does not disturb them.
      if (at >= 0 && at != int32_t(i)) iLive->Move(at, std::min<int32_t>(int32_t(i), iLive->GetCount() - 1));
      if (e.Match->GetEnabled() != e.Object->GetEnabled()) e.Match->SetEnabled(e.Object->GetEnabled());
    }
  }
}

// ---- TBaseEncoderConnection -----------------------------------------------------------------

TBaseEncoderConnection::TBaseEncoderConnection(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {
  fChangeMessage = "ENCODERCONNECTION_CHANGE";
  // Starts with region 0 selected, which is bit 0 of the first word. These words are the copy of
  // the region set that the feed's thread reads without a lock.
  fRegionBits[0].store(1, std::memory_order_relaxed);
  fDSPPlugins = CreateObject<TBassStreamDSPPluginList>(iInstance);
  // Only the playout processes sound; the configuration utility edits the
  // chain without running it.
  fDSPPlugins->SetActive(!iInstance || iInstance->GetRunMode() == rmPlayout);
}

TRef<IBassDSPPluginList> TBaseEncoderConnection::GetDSPPlugins() {
  return TRef<IBassDSPPluginList>(fDSPPlugins.get());
}

std::string TBaseEncoderConnection::ClassTypeDescription() { return Translate("Encoder connection"); }

// A caption set by the user wins. When it is empty, the default is asked for, which derived kinds
// replace with text that names their server.
std::string TBaseEncoderConnection::GetCaption() {
  TReadScope read(*this);
  return fCustomCaption.empty() ? GetDefaultCaption() : fCustomCaption;
}

std::string TBaseEncoderConnection::DoGetCaption() { return GetCaption(); }

std::string TBaseEncoderConnection::GetDefaultCaption() { return TConfigObject::DoGetCaption(); }

std::string TBaseEncoderConnection::GetCustomCaption() { return GetLocked(fCustomCaption); }

// The pattern of the property setters here: open an update scope, leave without a mark when the
// value is the same, otherwise store it and add a bit to fChanged. PostChangeMessage later passes
// the collected bits to the observers.
void TBaseEncoderConnection::SetCustomCaption(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fCustomCaption == iValue) return;
  fCustomCaption = iValue;
  fChanged |= ECC_CAPTION;
}

TByteSet TBaseEncoderConnection::GetRegions() { return GetLocked(fRegions); }

// Besides the set itself this fills four 64-bit words, one bit for each of 256 regions, for
// FeedArrived. Region 70 becomes bit 6 of word 1, since 70 = 64 + 6. Code that changes fRegions
// must go through here, or the sound keeps following the old selection.
void TBaseEncoderConnection::SetRegions(const TByteSet& iValue) {
  TUpdateScope update(*this);
  if (fRegions == iValue) return;
  fRegions = iValue;
  for (size_t word = 0; word < 4; ++word) {
    uint64_t bits = 0;
    for (size_t b = 0; b < 64; ++b)
      if (fRegions.test(word * 64 + b)) bits |= uint64_t(1) << b;
    // The release store pairs with the acquire load in FeedArrived.
    fRegionBits[word].store(bits, std::memory_order_release);
  }
  fChanged |= ECC_CAPTION;
}

void TBaseEncoderConnection::PostChangeMessage() {
  // Read before the base class's call, so the observers are told the bits as they stood before it
  // ran.
  const uint32_t bits = fChanged;
  TConfigObject::PostChangeMessage();
  if (bits != 0) NotifyObserversWithData("CHANGE", {TVariant(int32_t(bits))});
}

TEncoderConnectionState TBaseEncoderConnection::GetState() { return GetLocked(fState); }

int32_t TBaseEncoderConnection::GetListeners() { return GetLocked(fListeners); }

void TBaseEncoderConnection::SetState(TEncoderConnectionState iValue) {
  TUpdateScope update(*this);
  if (fState == iValue) return;
  fState = iValue;
  fChanged |= ECC_STATE;
}

void TBaseEncoderConnection::SetListeners(int32_t iValue) {
  TUpdateScope update(*this);
  if (fListeners == iValue) return;
  fListeners = iValue;
  fChanged |= ECC_LISTENERS;
}

void TBaseEncoderConnection::ItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) {
  // The kind's reaction reads the playout's lists: never under our lock.
  bool carried = false;
  {
    TReadScope read(*this);
    // Only the test runs under the lock; its result is carried out of the scope so that the
    // reaction can run after the lock is released.
    carried = fRegions.test(iRegion);
  }
  if (carried) DoItemStarted(iItem, iRegion);
}

TRef<IConfigValues> TBaseEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  values->WriteString("CustomCaption", fCustomCaption);
  // The default, region 0 alone, is not written. Loading fits this: a missing entry is read as
  // "0".
  if (!(fRegions == TByteSet{1})) values->WriteString("Regions", ByteSetToString(fRegions));
  if (fDSPPlugins->GetCount() > 0) values->WriteSubSection("DSPPlugin", fDSPPlugins->GetConfig());
  return values;
}

void TBaseEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  // The current value serves as the default, so a missing entry leaves the field as it is.
  fCustomCaption = iValues->ReadString("CustomCaption", fCustomCaption);
  TByteSet all;
  all.set();
  TByteSet regions;
  try {
    regions = ByteSetFromString(iValues->ReadString("Regions", "0"), all);
  } catch (const std::exception&) {
    // Text that cannot be read as a set selects region 0, the same as a missing entry.
    regions = TByteSet{1};
  }
  // Goes through the setter so that the atomic words follow the loaded set.
  SetRegions(regions);
  fDSPPlugins->SetConfig(iValues->ReadSubSection("DSPPlugin"));
}

// Changes the source of sound, also while the connection runs. FeedArrived reads fFeed without a
// lock, so the pointer may change only while no sink is registered: the old feed is left first,
// then the pointer is replaced, then the new feed is joined. StopFeed must still see the old
// pointer to remove the sink from the right feed.
void TBaseEncoderConnection::SetFeed(const std::shared_ptr<TPcmFeed>& iFeed) {
  bool working = false;
  {
    TUpdateScope update(*this);
    working = fSinkID != 0;
  }
  if (working) StopFeed();
  {
    TUpdateScope update(*this);
    fFeed = iFeed;
  }
  if (working) StartFeed();
}

// Without a feed the rate is taken as 44100.
uint32_t TBaseEncoderConnection::SampleRate() {
  TReadScope read(*this);
  return fFeed ? fFeed->Rate() : 44100;
}

// Creates the plug-in chain's stream and joins the feed. The chain is attached before the sink is
// added, so the first block that arrives already runs through it.
void TBaseEncoderConnection::StartFeed() {
  std::shared_ptr<TPcmFeed> feed;
  {
    TReadScope read(*this);
    // A sink ID of 0 means that no sink is registered. A second start is ignored, as is a start
    // without a feed.
    if (fSinkID != 0 || !fFeed) return;
    feed = fFeed;
  }
  // The chain's stream: data handed to it comes back processed.
  const uint32_t downmix = alib::StreamCreate(feed->Rate(), 2, alib::SAMPLE_FLOAT | alib::STREAM_DECODE,
                                              alib::StreamProcDummy(), nullptr);
  if (downmix) fDSPPlugins->Attach(downmix);
  // The exchange publishes the new stream to FeedArrived and hands back one that may be left over,
  // which is then freed.
  if (uint32_t old = fDownmix.exchange(downmix)) alib::StreamFree(old);
  // The callback holds a bare pointer to this object, so the sink must be removed before the
  // object goes; BeforeDestruction sees to that.
  const int id = feed->AddSink([this](const float* iFrames, size_t iCount) { FeedArrived(iFrames, iCount); });
  TUpdateScope update(*this);
  fSinkID = id;
}

// Takes the sink ID and clears it in one locked step, so a second call finds 0 and removes
// nothing. The order after that is fixed: sink first, then the plug-ins, then the stream, because
// FeedArrived uses the stream as long as the feed may call it.
void TBaseEncoderConnection::StopFeed() {
  std::shared_ptr<TPcmFeed> feed;
  int id = 0;
  {
    TUpdateScope update(*this);
    feed = fFeed;
    id = fSinkID;
    fSinkID = 0;
  }
  if (feed && id) feed->RemoveSink(id);
  // The feed no longer calls us: the chain's stream can go.
  fDSPPlugins->Detach();
  if (uint32_t downmix = fDownmix.exchange(0)) alib::StreamFree(downmix);
}

// Runs on the feed's thread for each block. The feed's channels come as stereo pairs, one pair per
// region, and the selected pairs are added up: with regions 0 and 2 of a six-channel feed, left is
// channel 0 plus channel 4 and right is channel 1 plus channel 5. The mix then passes the plug-in
// chain, becomes 16-bit and goes to PcmArrived.
void TBaseEncoderConnection::FeedArrived(const float* iFrames, size_t iCount) {
  // The feed's channel count is fixed for the feed's life; read without the
  // object's lock (the feed thread must never wait for a connect).
  const uint32_t channels = fFeed ? fFeed->Channels() : 2;
  // A last channel without a partner is ignored by the integer division.
  const uint32_t pairs = channels / 2;
  // Both buffers are members that keep their memory between calls, so blocks of the usual size
  // need no allocation.
  fScratch.resize(iCount * 2);
  fMix.resize(iCount * 2);
  uint64_t words[4];
  // Loaded once per block, so the whole block is mixed with the same words even if the selection
  // changes meanwhile.
  for (size_t w = 0; w < 4; ++w) words[w] = fRegionBits[w].load(std::memory_order_acquire);
  for (size_t f = 0; f < iCount; ++f) {
    float left = 0, right = 0;
    const float* frame = iFrames + f * channels;
    // The bound of 256 keeps r / 64 within the four words.
    for (uint32_t r = 0; r < pairs && r < 256; ++r)
      if ((words[r / 64] >> (r % 64)) & 1u) {
        left += frame[2 * r];
        right += frame[2 * r + 1];
      }
    // The sum is not limited yet and can pass 1.0 when several regions sound together. The
    // plug-ins see it at full height, and clipping happens only in the conversion to 16 bits.
    fMix[2 * f] = left;
    fMix[2 * f + 1] = right;
  }
  // The connection's chain processes the downmix in place.
  if (const uint32_t downmix = fDownmix.load(std::memory_order_acquire))
    alib::ChannelGetData(downmix, fMix.data(), uint32_t(fMix.size() * sizeof(float)) | alib::DATA_FLOAT);
  // Clamps first, since a value outside the range would wrap around in the cast. 1.0 becomes
  // 32767, 1.5 also 32767, and -1.0 becomes -32767.
  auto to16 = [](float v) { return int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); };
  for (size_t i = 0; i < iCount * 2; ++i) fScratch[i] = to16(fMix[i]);
  PcmArrived(fScratch.data(), iCount);
}

// Works from the disconnected state only, so a repeated activation changes nothing. The state must
// be connecting before DoConnect, because the connect thread it wakes acts on that state alone.
// Sound that arrives before the login is done finds no connection and is dropped in PcmArrived.
void TBaseEncoderConnection::DoActivate() {
  if (fState != ecsDisconnected) return;
  SetState(ecsConnecting);
  StartFeed();
  DoConnect();
}

// Undoes DoActivate in reverse: the connection is closed first, then the feed is left. Blocks
// arriving between the two steps find no connection and are dropped.
void TBaseEncoderConnection::DoDeactivate() {
  if (fState == ecsDisconnected) return;
  DoDisconnect();
  StopFeed();
  SetState(ecsDisconnected);
  SetListeners(0);
}

// The sink is removed first, as its callback points to this object and uses the plug-in chain that
// is cleared next.
void TBaseEncoderConnection::BeforeDestruction() {
  StopFeed();
  fDSPPlugins->Clear();
  TConfigObject::BeforeDestruction();
}

// ---- TBaseBassEncEncoderConnection ------------------------------------------------------------

TBaseBassEncEncoderConnection::TBaseBassEncEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnection(iInstance) {}

// Shared body of the text setters. The field is passed by reference and must belong to this
// object, since the update scope taken here is what guards it; iBits says which kind of change is
// reported.
void TBaseBassEncEncoderConnection::SetText(std::string& ioField, const std::string& iValue, uint32_t iBits) {
  TUpdateScope update(*this);
  if (ioField == iValue) return;
  ioField = iValue;
  fChanged |= iBits;
}

void TBaseBassEncEncoderConnection::SetInt(int32_t& ioField, int32_t iValue, uint32_t iBits) {
  TUpdateScope update(*this);
  if (ioField == iValue) return;
  ioField = iValue;
  fChanged |= iBits;
}

void TBaseBassEncEncoderConnection::SetBool(bool& ioField, bool iValue, uint32_t iBits) {
  TUpdateScope update(*this);
  if (ioField == iValue) return;
  ioField = iValue;
  fChanged |= iBits;
}

std::string TBaseBassEncEncoderConnection::GetHostname() { return GetLocked(fHostname); }
void TBaseBassEncEncoderConnection::SetHostname(const std::string& iValue) {
  SetText(fHostname, iValue, ECC_SETTINGS);
}
int32_t TBaseBassEncEncoderConnection::GetPort() { return GetLocked(fPort); }
void TBaseBassEncEncoderConnection::SetPort(int32_t iValue) { SetInt(fPort, iValue, ECC_SETTINGS); }
TBassStreamingFormat TBaseBassEncEncoderConnection::GetAudioFormat() { return GetLocked(fAudioFormat); }
void TBaseBassEncEncoderConnection::SetAudioFormat(TBassStreamingFormat iValue) {
  TUpdateScope update(*this);
  if (fAudioFormat == iValue) return;
  fAudioFormat = iValue;
  fChanged |= ECC_SETTINGS;
}
int32_t TBaseBassEncEncoderConnection::GetBitrate() { return GetLocked(fBitrate); }
void TBaseBassEncEncoderConnection::SetBitrate(int32_t iValue) { SetInt(fBitrate, iValue, ECC_SETTINGS); }
TAudioMode TBaseBassEncEncoderConnection::GetMode() { return GetLocked(fMode); }
void TBaseBassEncEncoderConnection::SetMode(TAudioMode iValue) {
  TUpdateScope update(*this);
  if (fMode == iValue) return;
  fMode = iValue;
  fChanged |= ECC_SETTINGS;
}
std::string TBaseBassEncEncoderConnection::GetMimeType() { return GetLocked(fMimeType); }
void TBaseBassEncEncoderConnection::SetMimeType(const std::string& iValue) {
  SetText(fMimeType, iValue, ECC_SETTINGS);
}
std::string TBaseBassEncEncoderConnection::GetEncoderOptions() { return GetLocked(fEncoderOptions); }
void TBaseBassEncEncoderConnection::SetEncoderOptions(const std::string& iValue) {
  SetText(fEncoderOptions, iValue, ECC_SETTINGS);
}
bool TBaseBassEncEncoderConnection::GetCountListeners() { return GetLocked(fCountListeners); }
void TBaseBassEncEncoderConnection::SetCountListeners(bool iValue) {
  SetBool(fCountListeners, iValue, ECC_SETTINGS);
}
TBassStreamingFormats TBaseBassEncEncoderConnection::GetAllowedAudioFormats() {
  return TBassStreamingFormats{sfMP3, sfOggVorbis, sfOpus, sfCustom};
}

// The rate comes from the feed and not from a setting: it must describe the samples actually
// written to the program, or the stream would play at the wrong speed.
std::vector<std::string> TBaseBassEncEncoderConnection::BuildCommandArgs() {
  const int32_t rate = int32_t(SampleRate());
  TReadScope read(*this);
  return BuildEncoderArgs(fAudioFormat, fMode, rate, fBitrate, fEncoderOptions);
}

TRef<IConfigValues> TBaseBassEncEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseEncoderConnection::SaveToConfigValues();
  values->WriteString("Hostname", fHostname);
  values->WriteInteger("Port", fPort);
  values->WriteString("Format", std::string(TEnum<TBassStreamingFormat>::ToKey(fAudioFormat)));
  values->WriteInteger("Bitrate", fBitrate);
  // Indexed by the enum's value, so the texts must stand in the order of TAudioMode. The loader
  // compares the same texts, so a change here has to be made there too.
  static const char* const kModes[] = {"mono", "stereo", "jointstereo"};
  values->WriteString("Mode", kModes[fMode]);
  values->WriteString("MIMEType", fMimeType);
  values->WriteString("EncoderOptions", fEncoderOptions);
  values->WriteString("Title", fTitle);
  values->WriteString("URL", fURL);
  values->WriteString("Genre", fGenre);
  values->WriteString("AIM", fAIM);
  values->WriteString("IRC", fIRC);
  values->WriteString("ICQ", fICQ);
  values->WriteString("Description", fDescription);
  values->WriteOnOff("CountListeners", fCountListeners);
  return values;
}

void TBaseBassEncEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseEncoderConnection::LoadFromConfigValues(iValues);
  fHostname = iValues->ReadString("Hostname", fHostname);
  fPort = iValues->ReadInteger("Port", fPort);
  // A missing or unknown key keeps the format the object already has.
  fAudioFormat = TEnum<TBassStreamingFormat>::FromKey(iValues->ReadString("Format", ""), fAudioFormat);
  fBitrate = iValues->ReadInteger("Bitrate", fBitrate);
  // Text other than the three known modes, including none, leaves fMode unchanged.
  const std::string mode = iValues->ReadString("Mode", "");
  if (mode == "mono") fMode = amMono;
  if (mode == "stereo") fMode = amStereo;
  if (mode == "jointstereo") fMode = amJointStereo;
  fMimeType = iValues->ReadString("MIMEType", fMimeType);
  fEncoderOptions = iValues->ReadString("EncoderOptions", fEncoderOptions);
  fTitle = iValues->ReadString("Title", fTitle);
  fURL = iValues->ReadString("URL", fURL);
  fGenre = iValues->ReadString("Genre", fGenre);
  fAIM = iValues->ReadString("AIM", fAIM);
  fIRC = iValues->ReadString("IRC", fIRC);
  fICQ = iValues->ReadString("ICQ", fICQ);
  fDescription = iValues->ReadString("Description", fDescription);
  fCountListeners = iValues->ReadOnOff("CountListeners", fCountListeners);
  // The fields above were assigned directly, without the setters that would mark a change, so the
  // mark is set here.
  fChanged |= CONFIG_CHANGE_VALUES;
}

// ---- TBaseShoutcastEncoderConnection -----------------------------------------------------------

struct TBaseShoutcastEncoderConnection::TCast {
  // Guards Shout and Early and keeps the stream in order. The encoder's output thread holds it
  // while sending, the connect thread while it hands over a login, and StopCast while it closes
  // the handle. It is not recursive.
  std::mutex ShoutLock;
  // Null until the login is done, and throughout for an Ultravox connection. From Established on
  // the cast owns the handle, and StopCast frees it.
  shout_t* Shout = nullptr;
  // Shoutcast v2's own protocol instead of libshout (a stream ID is set).
  std::unique_ptr<TUltravoxSource> Uvox;
  std::unique_ptr<TStreamEncoder> Process;
  // Set once when the login is done and not taken back afterwards; a lost connection shows in
  // Alive instead.
  std::atomic<bool> Connected{false};
  // Goes from true to false once, either through a loss or through an intended stop, whichever
  // comes first.
  std::atomic<bool> Alive{true};
  // A libshout error code, or 0 when the encoder program ended.
  std::atomic<int> ErrorCode{0};
  std::atomic<bool> EncoderEnded{false};
  std::atomic<bool> TimeoutWarned{false};
  // Bytes that may wait in libshout's queue before the server counts as gone; 0 means no limit.
  size_t QueueLimit = 0;
  // Weak, so that a cast still held somewhere does not keep the connect thread's control alive.
  std::weak_ptr<TThreadControl> Wake;
  // What the program wrote before the server took the stream (guarded by
  // ShoutLock): its start holds the Ogg formats' header pages, without which
  // a server passes nothing to its listeners.
  std::string Early;
  static constexpr size_t kEarlyLimit = 512 * 1024;

  // Called with each piece the encoder program puts out. Before the login is done the piece is
  // kept for Established; afterwards it goes straight to the server.
  void Send(const uint8_t* iData, size_t iLength, const std::function<void()>& iWarnTimeout) {
    std::lock_guard lock(ShoutLock);
    if (!Connected.load()) {
      // Kept from the first byte on; what a slow login makes exceed the limit
      // is dropped (the headers are long in).
      const size_t limit = QueueLimit ? std::min(kEarlyLimit, QueueLimit / 2) : kEarlyLimit;
      // The limit is at most half the queue's, so sending the kept data in one go does not by
      // itself fill the queue. At 128 kbit/s the queue limit is 160000 bytes and 80000 may be
      // kept, five seconds of the stream. A cast that is no longer alive keeps nothing.
      if (Alive.load() && Early.size() + iLength <= limit)
        Early.append(reinterpret_cast<const char*>(iData), iLength);
      return;
    }
    SendNow(iData, iLength, iWarnTimeout);
  }
  // The server took the login: what was kept goes first, then the stream
  // flows (under ShoutLock, so nothing of it can overtake what was kept).
  void Established(shout_t* iShout, const std::function<void()>& iWarnTimeout) {
    std::lock_guard lock(ShoutLock);
    Shout = iShout;
    Connected.store(true);
    std::string early;
    // Swapping empties the member and leaves the data to the local string, whose memory is freed
    // on return.
    early.swap(Early);
    if (!early.empty()) SendNow(reinterpret_cast<const uint8_t*>(early.data()), early.size(), iWarnTimeout);
  }
  // The caller must hold ShoutLock; taking it here again would block the thread on itself.
  void SendNow(const uint8_t* iData, size_t iLength, const std::function<void()>& iWarnTimeout) {
    if (Uvox) {
      // A server that takes nothing for the send's time-out has gone.
      if (!Uvox->SendData(iData, iLength)) {
        if (!TimeoutWarned.exchange(true)) iWarnTimeout();
        Lost(SHOUTERR_SOCKET);
      }
      return;
    }
    if (!Shout) return;
    const int rc = shout_send(Shout, iData, iLength);
    // Busy is no failure on a non-blocking handle: libshout has queued the data and sends it
    // later. The queue's length is what shows a server that stopped reading.
    if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY) {
      Lost(rc);
      return;
    }
    // A server that takes nothing any more: its queue grows past what
    // seconds of the stream hold.
    if (QueueLimit && shout_queuelen(Shout) > ssize_t(QueueLimit)) {
      if (!TimeoutWarned.exchange(true)) iWarnTimeout();
      Lost(SHOUTERR_SOCKET);
    }
  }
  // Reports the end of the connection to the connect thread, which does the cleaning up. It must
  // not close anything itself, as SendNow calls it while ShoutLock is held.
  void Lost(int iCode) {
    // Only the first call gets through, so the code of the first failure is kept. After StopCast
    // has cleared the flag, the end of the encoder program is no longer taken for a loss.
    if (!Alive.exchange(false)) return;
    ErrorCode.store(iCode);
    if (auto control = Wake.lock()) control->SignalEvent();
  }
};

TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseBassEncEncoderConnection(iInstance) {}

void TBaseShoutcastEncoderConnection::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

// The threads call virtual methods such as GetServer and UltravoxLogin, so they are started here,
// after construction, and not in a constructor.
void TBaseShoutcastEncoderConnection::AfterConstruction() {
  TBaseBassEncEncoderConnection::AfterConstruction();
  shout_init();
  fTitleThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { TitleThread(iControl); }, "EncoderTitleThread");
  fConnectThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { ConnectThread(iControl); }, "EncoderConnectThread");
  fFetchListenersThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { FetchListenersThread(iControl); }, "EncoderFetchListenersThread");
  // Each goes straight to its first wait on the program's clock: until it
  // is there, a virtual clock counts it as busy (time cannot pass it by
  // while it has not even started).
  for (TSimpleThread* thread : {fTitleThread.get(), fConnectThread.get(), fFetchListenersThread.get()})
    thread->StartCounted();
}

// The flag is set first: it ends the loops and keeps ConnectOnce from installing a connection it
// has just finished. The threads go before the cast, since the connect thread could otherwise put
// a new one in its place, and the base class removes the feed's sink last.
void TBaseShoutcastEncoderConnection::BeforeDestruction() {
  fDeleting.store(true);
  fFetchListenersThread.reset();
  fConnectThread.reset();
  fTitleThread.reset();
  std::shared_ptr<TCast> cast;
  {
    std::lock_guard lock(fCastLock);
    cast = std::move(fCast);
  }
  StopCast(cast);
  TBaseBassEncEncoderConnection::BeforeDestruction();
}

std::string TBaseShoutcastEncoderConnection::GetUser() { return GetLocked(fUser); }
void TBaseShoutcastEncoderConnection::SetUser(const std::string& iValue) { SetText(fUser, iValue, 0xFFFFFFFFu); }
std::string TBaseShoutcastEncoderConnection::GetPassword() { return GetLocked(fPassword); }
void TBaseShoutcastEncoderConnection::SetPassword(const std::string& iValue) {
  SetText(fPassword, iValue, ECC_SETTINGS);
}
std::string TBaseShoutcastEncoderConnection::GetTitle() { return GetLocked(fTitle); }
void TBaseShoutcastEncoderConnection::SetTitle(const std::string& iValue) { SetText(fTitle, iValue, ECC_METADATA); }
std::string TBaseShoutcastEncoderConnection::GetURL() { return GetLocked(fURL); }
void TBaseShoutcastEncoderConnection::SetURL(const std::string& iValue) { SetText(fURL, iValue, ECC_METADATA); }
std::string TBaseShoutcastEncoderConnection::GetGenre() { return GetLocked(fGenre); }
void TBaseShoutcastEncoderConnection::SetGenre(const std::string& iValue) { SetText(fGenre, iValue, ECC_METADATA); }
std::string TBaseShoutcastEncoderConnection::GetDescription() { return GetLocked(fDescription); }
void TBaseShoutcastEncoderConnection::SetDescription(const std::string& iValue) {
  SetText(fDescription, iValue, ECC_METADATA);
}
std::string TBaseShoutcastEncoderConnection::GetLogFormat() { return GetLocked(fLogFormat); }
void TBaseShoutcastEncoderConnection::SetLogFormat(const std::string& iValue) {
  SetText(fLogFormat, iValue, ECC_CAPTION);
}
int32_t TBaseShoutcastEncoderConnection::GetTitleUpdateDelay() { return GetLocked(fTitleUpdateDelay); }
void TBaseShoutcastEncoderConnection::SetTitleUpdateDelay(int32_t iValue) {
  SetInt(fTitleUpdateDelay, iValue, ECC_CAPTION);
}
TPlaylistItemTypes TBaseShoutcastEncoderConnection::GetIncludeItemTypes() { return GetLocked(fIncludeItemTypes); }
void TBaseShoutcastEncoderConnection::SetIncludeItemTypes(TPlaylistItemTypes iValue) {
  TUpdateScope update(*this);
  if (fIncludeItemTypes == iValue) return;
  fIncludeItemTypes = iValue;
  fChanged |= ECC_CAPTION;
}
std::string TBaseShoutcastEncoderConnection::GetIRC() { return GetLocked(fIRC); }
void TBaseShoutcastEncoderConnection::SetIRC(const std::string& iValue) { SetText(fIRC, iValue, ECC_METADATA); }
std::string TBaseShoutcastEncoderConnection::GetICQ() { return GetLocked(fICQ); }
void TBaseShoutcastEncoderConnection::SetICQ(const std::string& iValue) { SetText(fICQ, iValue, ECC_METADATA); }
std::string TBaseShoutcastEncoderConnection::GetAIM() { return GetLocked(fAIM); }
void TBaseShoutcastEncoderConnection::SetAIM(const std::string& iValue) { SetText(fAIM, iValue, ECC_METADATA); }
bool TBaseShoutcastEncoderConnection::GetPublic() { return GetLocked(fPublic); }
void TBaseShoutcastEncoderConnection::SetPublic(bool iValue) { SetBool(fPublic, iValue, ECC_SETTINGS); }
bool TBaseShoutcastEncoderConnection::GetNoStreaming() { return GetLocked(fNoStreaming); }
void TBaseShoutcastEncoderConnection::SetNoStreaming(bool iValue) { SetBool(fNoStreaming, iValue, ECC_SETTINGS); }
int32_t TBaseShoutcastEncoderConnection::GetConnectDelay() { return GetLocked(fConnectDelay); }
void TBaseShoutcastEncoderConnection::SetConnectDelay(int32_t iValue) {
  SetInt(fConnectDelay, iValue, ECC_SETTINGS);
}
int32_t TBaseShoutcastEncoderConnection::GetReconnectDelay() { return GetLocked(fReconnectDelay); }
void TBaseShoutcastEncoderConnection::SetReconnectDelay(int32_t iValue) {
  SetInt(fReconnectDelay, iValue, ECC_SETTINGS);
}
int32_t TBaseShoutcastEncoderConnection::GetFetchListenersInterval() { return GetLocked(fFetchListenersInterval); }
void TBaseShoutcastEncoderConnection::SetFetchListenersInterval(int32_t iValue) {
  SetInt(fFetchListenersInterval, iValue, 0xFFFFFFFFu);
}
std::string TBaseShoutcastEncoderConnection::GetMetadata() { return GetLocked(fMetadata); }

std::string TBaseShoutcastEncoderConnection::GetDefaultCaption() {
  return FormatArgs("%s - %s", {GetObjectClassID(), GetServer()});
}

TRef<IConfigValues> TBaseShoutcastEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseBassEncEncoderConnection::SaveToConfigValues();
  values->WriteString("User", fUser);
  // Goes through its own pair of calls, so this line and ReadPassword in the loader must be
  // changed together.
  values->WritePassword("Password", fPassword);
  values->WriteString("LogFormat", fLogFormat);
  values->WriteInteger("TitleUpdateDelay", fTitleUpdateDelay);
  values->WriteString("IncludeItemTypes", TEnumSet<TPlaylistItemTypes>::ToString(fIncludeItemTypes));
  values->WriteOnOff("Public", fPublic);
  values->WriteInteger("ConnectDelay", fConnectDelay);
  values->WriteInteger("ReconnectDelay", fReconnectDelay);
  values->WriteOnOff("NoStreaming", fNoStreaming);
  values->WriteInteger("FetchListenersInterval", fFetchListenersInterval);
  return values;
}

void TBaseShoutcastEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseBassEncEncoderConnection::LoadFromConfigValues(iValues);
  fUser = iValues->ReadString("User", fUser);
  fPassword = iValues->ReadPassword("Password", fPassword);
  fLogFormat = iValues->ReadString("LogFormat", fLogFormat);
  fTitleUpdateDelay = iValues->ReadInteger("TitleUpdateDelay", fTitleUpdateDelay);
  // Saving writes the set as text by FromString's rules; ReadItemTypes also accepts the older
  // numbers.
  fIncludeItemTypes = ReadItemTypes(iValues->ReadString("IncludeItemTypes", ""), fIncludeItemTypes);
  fPublic = iValues->ReadOnOff("Public", fPublic);
  fConnectDelay = iValues->ReadInteger("ConnectDelay", fConnectDelay);
  fReconnectDelay = iValues->ReadInteger("ReconnectDelay", fReconnectDelay);
  fNoStreaming = iValues->ReadOnOff("NoStreaming", fNoStreaming);
  fFetchListenersInterval = iValues->ReadInteger("FetchListenersInterval", fFetchListenersInterval);
}

// Does not connect by itself: it wakes the connect thread, which finds the connecting state.
// Activation thus returns without waiting for the server. Before AfterConstruction there is no
// thread to wake.
void TBaseShoutcastEncoderConnection::DoConnect() {
  if (fConnectThread) fConnectThread->SignalEvent();
}

void TBaseShoutcastEncoderConnection::DoDisconnect() {
  std::shared_ptr<TCast> cast;
  {
    std::lock_guard lock(fCastLock);
    // Moved out under the lock, so PcmArrived and SendTitleNow find no connection from here on,
    // while the slow closing below runs without fCastLock.
    cast = std::move(fCast);
  }
  if (cast) {
    // Under our update: the connect thread waits for it before it touches
    // the cast again; the stop itself calls nothing of ours.
    StopCast(cast);
    Log(lcInfo, FormatArgs(Translate("Encoder disconnected from %s"), {GetServer()}));
  }
  fListeners = 0;
}

// Ends a connection in any stage, also one whose program did not start or whose login failed.
// Alive is cleared first, so that the end of the program is not reported as a loss. The program is
// finished before ShoutLock is taken, because its output callback needs that lock to deliver its
// last pieces and would otherwise wait on this thread.
void TBaseShoutcastEncoderConnection::StopCast(std::shared_ptr<TCast> iCast) {
  if (!iCast) return;
  iCast->Alive.store(false);
  if (iCast->Process) iCast->Process->Finish();
  if (iCast->Uvox) iCast->Uvox->Close();
  std::lock_guard lock(iCast->ShoutLock);
  CloseShout(iCast->Shout);
  iCast->Shout = nullptr;
}

// The copied pointer keeps the connection alive through the write even if another thread drops
// fCast meanwhile, and fCastLock is not held while writing.
void TBaseShoutcastEncoderConnection::PcmArrived(const int16_t* iSamples, size_t iFrames) {
  std::shared_ptr<TCast> cast;
  {
    std::lock_guard lock(fCastLock);
    cast = fCast;
  }
  // Four bytes per frame, two channels of 16 bits: 1024 frames are 4096 bytes.
  if (cast && cast->Process) cast->Process->Write(iSamples, iFrames * 4);
}

// Each round decides under the update scope what is to be done and does the slow part after
// leaving it. A lost connection is closed and waited out, a wanted one is tried once, and
// otherwise the thread sleeps. An event from DoConnect or Lost cuts the sleep short.
void TBaseShoutcastEncoderConnection::ConnectThread(TThreadControl& iControl) {
  while (!iControl.Terminated() && !fDeleting.load()) {
    int32_t wait = 1;
    int32_t delay = 1;
    bool connect = false;
    bool wakeListeners = false;
    std::shared_ptr<TCast> lost;
    std::string report;
    {
      TUpdateScope update(*this);
      wait = ClampDelaySeconds(fConnectDelay);
      std::shared_ptr<TCast> cast;
      {
        std::lock_guard lock(fCastLock);
        cast = fCast;
      }
      // A connection set to no streaming has no cast that could be lost, so it is left out here.
      if (fState == ecsConnected && !fNoStreaming && cast && !cast->Alive.load()) {
        // Lost: the server went, or the encoder program ended (then the
        // connection shows the error until it tries again).
        {
          std::lock_guard lock(fCastLock);
          fCast.reset();
        }
        lost = cast;
        delay = ClampDelaySeconds(fReconnectDelay);
        SetListeners(0);
        // After a network loss the state is connecting at once. When the encoder program ended,
        // the error stays visible for the delay and is turned into connecting after the wait.
        SetState(cast->EncoderEnded.load() ? ecsError : ecsConnecting);
        report = FormatArgs(Translate("Lost encoder connection: error code %d. Reconnect in %d seconds."),
                            {std::to_string(cast->ErrorCode.load()), std::to_string(delay)});
      } else {
        connect = fState == ecsConnecting;
        if (connect && fNoStreaming) {
          // Without streaming the connection counts as connected straight away, with no program
          // and no login; only the listener count is fetched. That thread is woken after the scope
          // has ended.
          SetState(ecsConnected);
          connect = false;
          wakeListeners = true;
        }
      }
    }
    if (wakeListeners && fFetchListenersThread) fFetchListenersThread->SignalEvent();
    if (lost) {
      StopCast(lost);
      Log(lcError, report);
      // A reconnect delay of 0 was raised to 1 before, so this waits at least 1000 ms unless an
      // event comes.
      iControl.WaitForEvent(uint32_t(delay) * 1000);
      TUpdateScope update(*this);
      // Only the error state is changed. If the connection was switched off during the wait, it
      // stays off.
      if (fState == ecsError) SetState(ecsConnecting);
      // Back to the top without the usual wait, so the next attempt follows the reconnect delay
      // directly.
      continue;
    }
    if (connect) ConnectOnce(iControl);
    // This is also the pause between failed attempts: the state is still connecting, and the next
    // round tries again.
    iControl.WaitForEvent(uint32_t(wait) * 1000);
  }
}

// Takes the waiting titles in one swap and sends them without the lock, so SetStreamTitle can add
// further ones while a server is slow to answer. They go out in the order they were queued.
void TBaseShoutcastEncoderConnection::TitleThread(TThreadControl& iControl) {
  while (!iControl.Terminated() && !fDeleting.load()) {
    std::vector<std::string> titles;
    {
      std::lock_guard lock(fTitleLock);
      titles.swap(fPendingTitles);
    }
    for (const std::string& title : titles) SendTitleNow(title);
    iControl.WaitForEvent(INFINITE);
  }
}

// One attempt to connect, on the connect thread: copy the settings, start the encoder program, log
// in, and install the result if it is still wanted. The object's lock is held only for the copying
// and for the final state change, as a login can take ten seconds. Failures of the program start
// and of the login are gathered as text in error and dealt with in one place.
void TBaseShoutcastEncoderConnection::ConnectOnce(TThreadControl& iControl) {
  std::vector<std::string> args;
  std::string server, host, pass, user, title, url, genre, description, metadata;
  int32_t port = 0, bitrate = 0;
  bool isPublic = true;
  TBassStreamingFormat format = sfMP3;
  {
    TReadScope read(*this);
    server = GetServer();
    host = fHostname;
    port = fPort;
    pass = fPassword;
    user = fUser;
    title = fTitle;
    url = fURL;
    genre = fGenre;
    description = fDescription;
    bitrate = fBitrate;
    isPublic = fPublic;
    format = fAudioFormat;
    metadata = fMetadata;
  }
  args = BuildCommandArgs();
  Log(lcInfo, FormatArgs(Translate("Encoder connecting to %s"), {server}));
  auto cast = std::make_shared<TCast>();
  cast->Wake = fConnectThread ? fConnectThread->Control() : std::weak_ptr<TThreadControl>();
  // Ten seconds of the stream in bytes: 128 kbit/s gives 128 * 1000 / 8 * 10 = 160000. Rates below
  // 8 count as 8, so a bit rate of 0 does not lead to a limit of 0, which would switch the test
  // off.
  cast->QueueLimit = size_t(std::max(bitrate, 8)) * 1000 / 8 * 10;
  // The transport is chosen before the program starts: its output thread
  // reads it from its first piece on.
  TUltravoxSource::TLogin login;
  const bool ultravox = UltravoxLogin(login);
  if (ultravox) cast->Uvox = std::make_unique<TUltravoxSource>();
  std::string error;
  bool giveUp = false;
  // A plain pointer on purpose: the cast owns the program and the program its callbacks, so a
  // shared pointer in them would keep the cast alive for good.
  TCast* raw = cast.get();
  auto warnTimeout = [this] { Log(lcWarning, "Encoder write timeout"); };
  try {
    cast->Process = StartStreamEncoder(
        args, [raw, warnTimeout](const uint8_t* iData, size_t iLength) { raw->Send(iData, iLength, warnTimeout); },
        [raw] {
          // Set before Lost wakes the connect thread, which reads it to choose between the error
          // and the connecting state.
          raw->EncoderEnded.store(true);
          raw->Lost(0);
        });
  } catch (const std::exception& e) {
    error = e.what();
    // The missing program is recognized by this piece of the exception's text, so the two must
    // stay in step.
    giveUp = error.find(" missing?") != std::string::npos;
  }
  if (ultravox && error.empty()) {
    // UltravoxLogin has already set the stream ID and the data type; the rest comes from the
    // copied settings.
    login.Host = host;
    login.Port = port;
    login.User = user;
    login.Password = pass;
    login.Name = title;
    login.Genre = genre;
    login.URL = url;
    login.Public = isPublic;
    login.Bitrate = bitrate;
    try {
      cast->Uvox->Open(login, 10000);
      // No libshout handle here: SendNow looks at Uvox first and does not use Shout.
      cast->Established(nullptr, warnTimeout);
      // The program may have ended during the login. Its call to Lost had no effect on the
      // connection's state then, as the cast is not installed yet, so it is asked for here.
      if (!cast->Process->Running())
        error = FormatArgs(Translate("Connection dropped by streaming server %s, other source active? (%s)"),
                           {server, "encoder ended"});
    } catch (const std::exception& e) {
      error = FormatArgs(Translate("Error connecting to streaming server %s: %s"), {server, e.what()});
    }
  } else if (!ultravox && error.empty()) {
    shout_t* shout = shout_new();
    std::string fail;
    if (!shout) fail = "out of memory";
    if (fail.empty()) {
      shout_set_host(shout, host.c_str());
      shout_set_port(shout, uint16_t(port));
      shout_set_password(shout, pass.c_str());
      if (!user.empty()) shout_set_user(shout, user.c_str());
      shout_set_agent(shout, "Tessaron");
      // Ogg is the container of both Vorbis and Opus streams, so the two share one format.
      const unsigned int shoutFormat = format == sfMP3 ? SHOUT_FORMAT_MP3 : SHOUT_FORMAT_OGG;
      shout_set_content_format(shout, shoutFormat, SHOUT_USAGE_AUDIO, nullptr);
      shout_set_public(shout, isPublic ? 1 : 0);
      if (!title.empty()) shout_set_meta(shout, SHOUT_META_NAME, title.c_str());
      if (!url.empty()) shout_set_meta(shout, SHOUT_META_URL, url.c_str());
      if (!genre.empty()) shout_set_meta(shout, SHOUT_META_GENRE, genre.c_str());
      if (!description.empty()) shout_set_meta(shout, SHOUT_META_DESCRIPTION, description.c_str());
      shout_set_audio_info(shout, SHOUT_AI_BITRATE, std::to_string(bitrate).c_str());
      // Sets the protocol, and for Icecast the mount, which libshout must know before the handle
      // is opened.
      ConfigureShout(shout);
      // Must come before shout_open, which then returns busy at once and leaves the waiting to the
      // loop below with its deadline.
      shout_set_nonblocking(shout, 1);
      int rc = shout_open(shout);
      // A server that accepts and never answers must not hold the thread:
      // the login has ten seconds (real time: it is about the network).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Asks every 20 ms until the login is decided. The end of the thread also breaks the loop;
      // the result is then still busy and is treated as a time-out.
      while ((rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) && !iControl.Terminated() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rc = shout_get_connected(shout);
      }
      if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_CONNECTED) {
        // The error text is read before the close, which frees the handle it belongs to.
        fail = rc == SHOUTERR_BUSY ? std::string("connection timed out") : std::string(shout_get_error(shout));
        CloseShout(shout);
      } else {
        // From here on the cast owns the handle; on the branch above it was freed here and the
        // cast never saw it.
        cast->Established(shout, warnTimeout);
      }
    }
    if (!fail.empty()) error = FormatArgs(Translate("Error connecting to streaming server %s: %s"), {server, fail});
    else if (!cast->Process->Running())
      error = FormatArgs(Translate("Connection dropped by streaming server %s, other source active? (%s)"),
                         {server, "encoder ended"});
  }
  if (!error.empty()) {
    // Ends the program started for this attempt; a finished login whose program had ended is
    // closed by it as well.
    StopCast(cast);
    // Without lame an MP3 stream cannot be: the playout window tells the
    // user once where the program belongs.
    if (giveUp && format == sfMP3)
      if (TRef<IRemoteController> remote = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>())
        remote->ExecuteCommand("LAME_MISSING_NOTIFY");
    bool report = false;
    {
      TUpdateScope update(*this);
      // The same failure again is not reported again: one entry per cause.
      report = error != fLastError;
      // Cleared again after a successful connection, so the same failure is reported anew if it
      // returns later.
      fLastError = error;
      // A program that is not there does not come by retrying: the
      // connection shows the error until it is set up again.
      if (giveUp && fState == ecsConnecting) SetState(ecsError);
    }
    if (report) Log(lcError, error);
    return;
  }
  bool keep = false;
  {
    TUpdateScope update(*this);
    // The connection may have been switched off while the login ran. The new connection is then
    // closed again instead of being installed.
    keep = fState == ecsConnecting && !fDeleting.load();
    if (keep) {
      {
        std::lock_guard lock(fCastLock);
        // Pointer and state change within the same update scope, so DoDisconnect and the connect
        // thread do not see one without the other.
        fCast = cast;
      }
      fLastError.clear();
      SetState(ecsConnected);
    }
  }
  if (!keep) {
    StopCast(cast);
    return;
  }
  // A new connection may note once more that the server takes no Opus titles.
  fOpusTitlesNoted.store(false);
  Log(lcInfo, FormatArgs(Translate("Encoder established connection to %s"), {server}));
  if (fFetchListenersThread) fFetchListenersThread->SignalEvent();
  if (!metadata.empty()) SendTitleNow(metadata);
}

// Copies address and credentials under the read lock and queries the server without it. A connect
// wakes it early, so the count does not wait for the interval to pass.
void TBaseShoutcastEncoderConnection::FetchListenersThread(TThreadControl& iControl) {
  while (!iControl.Terminated() && !fDeleting.load()) {
    int32_t count = 0;
    int32_t interval = 30;
    bool fetch = false;
    std::string url, server;
    std::pair<std::string, std::string> credentials;
    {
      TReadScope read(*this);
      // While not connected, or with counting switched off, the count stays 0 and is still set
      // below, which clears an old number.
      fetch = fState == ecsConnected && fCountListeners;
      interval = ClampDelaySeconds(fFetchListenersInterval);
      if (fetch) {
        url = GetListenersURL();
        server = GetServer();
        credentials = ListenerCredentials();
      }
    }
    if (fetch) {
      try {
        count = ParseListeners(StreamingHTTPGet(url, credentials.first, credentials.second, ListenerQueryTimeout()));
      } catch (const std::exception& e) {
        Log(lcWarning, FormatArgs(Translate("Error fetching listener data for %s: %s"), {server, e.what()}));
        // A failed query shows 0 listeners and does not end the loop; the next interval tries
        // again.
        count = 0;
      }
    }
    SetListeners(count);
    iControl.WaitForEvent(uint32_t(interval) * 1000);
  }
}

int32_t TBaseShoutcastEncoderConnection::ListenerQueryTimeout() {
  // Ten seconds unless the installation's "HTTPTimeout" says otherwise; a
  // query always ends (the setting's "no limit" keeps the ten seconds).
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  const int32_t timeout = config ? config->ReadInteger(MainConfigCategory, "Options", "HTTPTimeout", 10000) : 10000;
  return timeout > 0 ? timeout : 10000;
}

// Makes the stream title for an item that started in a carried region. Items marked as not logged,
// off-air play when the program is set not to log it, and types outside the chosen set are passed
// over, so the previous title stays.
void TBaseShoutcastEncoderConnection::DoItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion) {
  if (!iItem) return;
  if (iItem->GetOptions().Contains(pioNoLogging)) return;
  if (fInstance && !fInstance->GetOnAir() && fInstance->GetOptions().Contains(goNoLoggingOffAir)) return;
  const TPlaylistItemTypes types = GetLocked(fIncludeItemTypes);
  const std::string format = GetLocked(fLogFormat);
  if (!types.Contains(iItem->GetItemType())) return;
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  // "%+a" and the like name the items automation plays after this one.
  std::string title;
  // An empty format leaves the title empty, and the empty title is still stored and sent.
  if (!format.empty()) {
    TRef<IPlaylist> upcoming = CollectUpcomingItems(fInstance, iItem, types);
    title = upcoming && upcoming->GetCount() > 0
                ? ExpandPlaceholdersEx(format, fInstance, TRef<IBaseList>(upcoming), "", now, 0)
                : ExpandPlaceholdersEx(format, fInstance, std::vector<TRef<IPlaylistItem>>{iItem}, "", now, 0);
  }
  {
    TUpdateScope update(*this);
    // Stored whether or not a connection stands, because ConnectOnce sends it after the next
    // login.
    fMetadata = title;
  }
  SetStreamTitle(title, false);
}

// A title goes out in one of two ways: queued for the title thread at once, or posted as a delayed
// message. That message comes back through HandleMessage, which calls here again with iImmediately
// true; without the flag it would be delayed over and over. A delay of 5 posts it for 5000 ms
// later, and one below 1 takes the direct way.
void TBaseShoutcastEncoderConnection::SetStreamTitle(const std::string& iTitle, bool iImmediately) {
  TUpdateScope update(*this);
  if (iImmediately || fTitleUpdateDelay < 1) {
    // Sent from the listener thread's neighbour: never on the dispatcher,
    // whose other work must not wait for a slow server.
    {
      std::lock_guard lock(fTitleLock);
      fPendingTitles.push_back(iTitle);
    }
    if (fTitleThread) fTitleThread->SignalEvent();
    return;
  }
  if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>()) {
    TVariantArray data;
    data.push_back(TVariant(iTitle));
    dispatcher->PostMessageDelayed(GetMessageHandle(), fTitleUpdateDelay * 1000,
                                   TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "TITLEUPDATE", std::move(data))));
  }
}

void TBaseShoutcastEncoderConnection::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassEncEncoderConnection::HandleMessage(iMessage);
  if (iMessage->GetMessageType() == "TITLEUPDATE" && iMessage->GetDataCount() > 0)
    SetStreamTitle(iMessage->GetData(0).AsString(), true);
}

// Runs on the title thread, or on the connect thread right after a login. The copied pointer keeps
// the connection alive while sending, and a failure is only logged: the stream goes on without the
// title.
void TBaseShoutcastEncoderConnection::SendTitleNow(const std::string& iTitle) {
  std::shared_ptr<TCast> cast;
  {
    std::lock_guard lock(fCastLock);
    cast = fCast;
  }
  // Titles that arrive while disconnected are dropped; the next connect
  // sends the last one.
  if (!cast || !cast->Connected.load()) return;
  try {
    if (cast->Uvox) {
      // In the stream itself.
      if (!cast->Uvox->SendTitle(iTitle)) throw EMessage("connection lost");
      return;
    }
    SendTitle(nullptr, iTitle);
  } catch (const std::exception& e) {
    Log(lcWarning, FormatArgs(Translate("Error sending title to %s: %s"), {GetServer(), e.what()}));
  }
}

void TBaseShoutcastEncoderConnection::SendTitle(shout*, const std::string& iTitle) {
  // Icecast takes the title through its admin page, percent-encoded UTF-8.
  std::string host, mount, password, user;
  int32_t port = 0;
  bool opus = false;
  {
    TReadScope read(*this);
    host = fHostname;
    port = fPort;
    password = fPassword;
    // Icecast's usual name for the source login, used when no user is set.
    user = fUser.empty() ? "source" : fUser;
    opus = fAudioFormat == sfOpus;
  }
  if (opus) {
    // Icecast refuses titles for Opus streams (HTTP 400): told once per
    // connection instead of a warning at every item.
    if (!fOpusTitlesNoted.exchange(true))
      Log(lcInfo, FormatArgs(Translate("The server of %s takes no titles for Opus streams"), {GetServer()}));
    return;
  }
  // Connections that are not of the Icecast kind have no mount and use the root.
  mount = dynamic_cast<TIcecastEncoderConnection*>(this)
              ? dynamic_cast<TIcecastEncoderConnection*>(this)->GetNormalizedMount()
              : std::string("/");
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/admin/metadata?mount=" +
                          PercentEncode(mount) + "&mode=updinfo&charset=UTF-8&song=" + PercentEncode(iTitle);
  // The reply is not looked at; a refusal arrives as an exception and ends in SendTitleNow's
  // warning.
  StreamingHTTPGet(url, user, password, 10000);
}

// ---- TIcecastEncoderConnection ----------------------------------------------------------------

TIcecastEncoderConnection::TIcecastEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseShoutcastEncoderConnection(iInstance) {
  fAudioFormat = sfMP3;
}

std::string TIcecastEncoderConnection::GetMount() { return GetLocked(fMount); }
void TIcecastEncoderConnection::SetMount(const std::string& iValue) { SetText(fMount, iValue, ECC_SETTINGS); }

// Puts the leading slash in front when it is missing: "live" becomes "/live", an empty mount
// becomes "/", and "/live" stays as it is. The stored setting is not changed.
std::string TIcecastEncoderConnection::GetNormalizedMount() {
  TReadScope read(*this);
  if (fMount.empty() || fMount[0] != '/') return "/" + fMount;
  return fMount;
}

std::string TIcecastEncoderConnection::GetServer() {
  TReadScope read(*this);
  // GetNormalizedMount takes the read lock again while it is held here, so this relies on nested
  // read scopes by the same thread.
  return FormatArgs("%s:%d%s", {fHostname, std::to_string(fPort), GetNormalizedMount()});
}

std::string TIcecastEncoderConnection::GetListenersURL() {
  TReadScope read(*this);
  return "http://" + fHostname + ":" + std::to_string(fPort) + "/admin/listclients?mount=" +
         PercentEncode(GetNormalizedMount());
}

// Reads the fields without a lock of its own; the listener thread calls it inside its read scope.
std::pair<std::string, std::string> TIcecastEncoderConnection::ListenerCredentials() {
  return {fUser.empty() ? std::string("source") : fUser, fPassword};
}

int32_t TIcecastEncoderConnection::ParseListeners(const std::string& iReply) {
  return ParseCount(iReply, "<Listeners>(\\d+)</Listeners>", "Cannot find Listeners node in XML: %s");
}

TRef<IConfigValues> TIcecastEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseShoutcastEncoderConnection::SaveToConfigValues();
  values->WriteString("Mount", fMount);
  return values;
}

void TIcecastEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseShoutcastEncoderConnection::LoadFromConfigValues(iValues);
  fMount = iValues->ReadString("Mount", fMount);
}

// Called by ConnectOnce on a new handle that is not open yet.
void TIcecastEncoderConnection::ConfigureShout(shout* iShout) {
  shout_set_protocol(iShout, SHOUT_PROTOCOL_HTTP);
  const std::string mount = GetNormalizedMount();
  shout_set_mount(iShout, mount.c_str());
}

// ---- TShoutcastEncoderConnection --------------------------------------------------------------

TShoutcastEncoderConnection::TShoutcastEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseShoutcastEncoderConnection(iInstance) {}

std::string TShoutcastEncoderConnection::GetStreamID() { return GetLocked(fStreamID); }
void TShoutcastEncoderConnection::SetStreamID(const std::string& iValue) {
  SetText(fStreamID, iValue, 0xFFFFFFFFu);
}

// Narrower than the base class's choice: the Ogg formats are left out for this kind.
TBassStreamingFormats TShoutcastEncoderConnection::GetAllowedAudioFormats() {
  return TBassStreamingFormats{sfMP3, sfCustom};
}

// With stream ID 1 on port 8000 the text ends in ":8000,1". It names the server in captions and
// log entries and is not used as an address.
std::string TShoutcastEncoderConnection::GetServer() {
  TReadScope read(*this);
  if (!fStreamID.empty()) return FormatArgs("%s:%d,%s", {fHostname, std::to_string(fPort), fStreamID});
  return FormatArgs("%s:%d", {fHostname, std::to_string(fPort)});
}

// The password is part of the query here, and the stream ID is added only when one is set.
std::string TShoutcastEncoderConnection::GetListenersURL() {
  TReadScope read(*this);
  std::string url = "http://" + fHostname + ":" + std::to_string(fPort) + "/admin.cgi?pass=" +
                    PercentEncode(fPassword) + "&mode=viewxml";
  if (!fStreamID.empty()) url += "&sid=" + PercentEncode(fStreamID);
  return url;
}

std::string TShoutcastEncoderConnection::GetTitleURL(const std::string& iTitle) {
  TReadScope read(*this);
  std::string url = "http://" + fHostname + ":" + std::to_string(fPort) + "/admin.cgi?pass=" +
                    PercentEncode(fPassword) + "&mode=updinfo&song=" + PercentEncode(iTitle);
  if (!fStreamID.empty()) url += "&sid=" + PercentEncode(fStreamID);
  return url;
}

int32_t TShoutcastEncoderConnection::ParseListeners(const std::string& iReply) {
  return ParseCount(iReply, "<CURRENTLISTENERS>(\\d+)</CURRENTLISTENERS>",
                    "Cannot find CURRENTLISTENERS node in XML: %s");
}

TRef<IConfigValues> TShoutcastEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseShoutcastEncoderConnection::SaveToConfigValues();
  values->WriteString("StreamID", fStreamID);
  return values;
}

void TShoutcastEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseShoutcastEncoderConnection::LoadFromConfigValues(iValues);
  fStreamID = iValues->ReadString("StreamID", fStreamID);
}

// Decides the transport for ConnectOnce: false leads to libshout, true to Ultravox with stream ID
// and data type filled in. A custom encoder's data type follows from the MIME type setting, while
// the other formats count as MP3.
bool TShoutcastEncoderConnection::UltravoxLogin(TUltravoxSource::TLogin& oLogin) {
  // A stream ID is Shoutcast v2: its own protocol on the server's port.
  TReadScope read(*this);
  if (fStreamID.empty()) return false;
  oLogin.StreamID = fStreamID;
  oLogin.DataType = fAudioFormat == sfCustom ? TUltravoxSource::DataTypeFor(fMimeType) : uvox::kDataMP3;
  return true;
}

void TShoutcastEncoderConnection::ConfigureShout(shout* iShout) {
  // Shoutcast v1 (no stream ID) takes its source with the ICY login.
  shout_set_protocol(iShout, SHOUT_PROTOCOL_ICY);
}

// Reached only for connections through libshout, as SendTitleNow puts titles into the Ultravox
// stream itself. User and password stay empty because the URL already carries the password.
void TShoutcastEncoderConnection::SendTitle(shout*, const std::string& iTitle) {
  StreamingHTTPGet(GetTitleURL(iTitle), "", "", 10000);
}

}  // namespace tessaron

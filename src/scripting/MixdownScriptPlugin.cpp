/*
 * Offers scripts two procedures that hand their arguments on to the mixdown functions. Whether
 * they exist is settled while the script compiles, and each call then reads its arguments by
 * position and converts them to the types the mixdown expects.
 */
#include "scripting/MixdownScriptPlugin.h"

#include "devices/Mixdown.h"
#include "interfaces/Modules.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

using scriptengine::HostCall;

void TMixdownScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The procedures belong to the mixdown module: a program without it
  // offers none.
  if (!FindModule<IMixdownModule>(fInstance, false)) return;
  // The lambdas hold their own reference to the instance and do not reach back into the plug-in.
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction(
      "procedure MixdownPlaylist(iItems: IPlaylist; iOutputFilename: string; iFileFormat: TEncoderFileFormat; "
      "iBitrate: integer; iStereoMode: TEncoderStereoMode);",
      [instance](HostCall& c) {
        MixdownPlaylist(instance, bindings::ArgIntf<IPlaylist>(c, 0), c.Str(1), TEncoderFileFormat(c.Int(2)),
                        int32_t(c.Int(3)), TEncoderStereoMode(c.Int(4)));
      });
  iScript->AddFunction(
      "procedure MixdownPlaylistEx(iItems: IPlaylist; iOutputFilename: string; iFileFormat: TEncoderFileFormat; "
      "iBitrate: integer; iStereoMode: TEncoderStereoMode; iSampleRate: integer; iEncoderOptions: string; "
      "iIncludedRegions: TSetOfByte);",
      [instance](HostCall& c) {
        // Positions 0 to 4 match the shorter procedure; 5 to 7 are the sample rate, encoder
        // options and included regions. A parameter inserted earlier in the declaration shifts the
        // later indices.
        MixdownPlaylistEx(instance, bindings::ArgIntf<IPlaylist>(c, 0), c.Str(1), TEncoderFileFormat(c.Int(2)),
                          int32_t(c.Int(3)), TEncoderStereoMode(c.Int(4)), int32_t(c.Int(5)), c.Str(6),
                          bindings::ArgByteSet(c, 7));
      });
}

}  // namespace tessaron

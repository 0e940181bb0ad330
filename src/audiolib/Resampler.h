// A streaming sample-rate converter for the device paths (output devices
// whose rate differs from a channel's, recordings at a rate the input does
// not offer), on libswresample's band-limited filter: a tone near the top of
// the band converts without audible images or aliases.  Pulled by its
// consumer: it says how much input the next output block needs, takes that
// input into its own region and converts it into a queue of output frames.
// Everything is allocated at construction; converting and producing do not
// allocate (the converter's buffers are grown once, there, to the largest
// block).
#pragma once

#include <cstdint>
#include <memory>

struct SwrContext;

namespace tessaron::alib::detail {

class TResampler {
 public:
  // iInRate frames in become iOutRate frames out; iMaxOut is the most output
  // frames one Produce call asks for.  Throws std::bad_alloc when the
  // converter cannot be set up.
  TResampler(uint32_t iInRate, uint32_t iOutRate, uint32_t iChans, int iMaxOut);
  ~TResampler();
  TResampler(const TResampler&) = delete;
  TResampler& operator=(const TResampler&) = delete;

  uint32_t Chans() const noexcept { return fChans; }
  double Step() const noexcept { return fStep; }
  bool Passthrough() const noexcept { return fStep == 1.0; }

  // Drops the converted frames not produced yet (a new position).  The
  // filter keeps its few frames of history, and what it still holds of the
  // old position is dropped as it comes out.
  void Reset() noexcept;

  // Input frames to give before the next Produce(iFrames) (at most the
  // region's size).
  int InputNeeded(int iFrames) const noexcept;
  // Where the input frames go, and how far (in output frames) the first of
  // them lies ahead of the next output frame.
  float* InputRegion() noexcept { return fIn.get(); }
  double InputLead() const noexcept;
  // Converts iFrames frames written to the input region.
  void CommitInput(int iFrames) noexcept;
  // The input has ended: what the filter still holds of it (its last few
  // frames) becomes output.  Without it the end of every converted channel
  // would be cut short by the filter's delay.
  void Flush() noexcept;

  // Output frames converted and not produced yet.
  int OutputAvailable() const noexcept { return fOutCount; }

  // Produces iFrames output frames (silence for any the input given did not
  // cover, which InputNeeded prevents).
  void Produce(float* oOut, int iFrames) noexcept;
  // How many frames Produce had to fill with silence so far (tests).
  uint64_t Shortfall() const noexcept { return fShortfall; }

 private:
  // Takes iMade frames the converter wrote behind the queue (dropping what
  // is still to be dropped).
  void Take(int iMade) noexcept;

  const uint32_t fChans;
  const uint32_t fOutRate;
  const double fStep;
  int fSlack = 0;        // input frames the filter holds back
  int fInCapacity = 0;   // frames
  int fOutCapacity = 0;  // frames
  std::unique_ptr<float[]> fIn;
  std::unique_ptr<float[]> fOut;
  int fOutCount = 0;
  // Output frames still to drop as they come out: the filter's delay, which
  // would otherwise put every channel's first frame that much late (its
  // history's silence, or the old position's tail after a Reset).
  int fDiscard = 0;
  bool fFlushed = false;  // the input's end was pushed out (no real frames held)
  uint64_t fShortfall = 0;
  SwrContext* fSwr = nullptr;
};

}  // namespace tessaron::alib::detail

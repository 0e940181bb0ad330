/* A plug-in that puts out no audio: every output sample is not a number
   once its "after" control (frames) has passed, and up to then the input
   doubled.  The tests load it to see the host keep such output off the
   air. */
#include <lv2/core/lv2.h>
#include <math.h>
#include <stdlib.h>

#define NAN_TEST_URI "urn:tessaron:test:nan"

typedef struct {
  const float* In;
  float* Out;
  const float* After;
  unsigned long Done;
} TNanTest;

static LV2_Handle Instantiate(const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* f) {
  (void)d;
  (void)rate;
  (void)path;
  (void)f;
  return calloc(1, sizeof(TNanTest));
}

static void Connect(LV2_Handle h, uint32_t port, void* data) {
  TNanTest* self = (TNanTest*)h;
  if (port == 0) self->In = (const float*)data;
  if (port == 1) self->Out = (float*)data;
  if (port == 2) self->After = (const float*)data;
}

static void Run(LV2_Handle h, uint32_t n) {
  TNanTest* self = (TNanTest*)h;
  const unsigned long after = self->After ? (unsigned long)*self->After : 0;
  for (uint32_t i = 0; i < n; ++i, ++self->Done) self->Out[i] = self->Done < after ? 2.0f * self->In[i] : NAN;
}

static void Cleanup(LV2_Handle h) { free(h); }

static const LV2_Descriptor kDescriptor = {NAN_TEST_URI, Instantiate, Connect, NULL, Run, NULL, Cleanup, NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &kDescriptor : NULL; }

/*
 * Moves PCM definitions between ALSA's global configuration and a process-wide list of copies,
 * under one lock. Leaving JACK alone copies the matching nodes into the list and deletes them from
 * the tree; wanting it hands the copies back and empties the list.
 */
#include "audiolib/AlsaJackPcms.h"

#include <alsa/asoundlib.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/Library.h"

namespace tessaron::alib::detail {

namespace {

struct TTakenPcms {
  std::mutex Lock;
  // Copies of the PCM definitions taken out, to put back.
  std::vector<snd_config_t*> Taken;
};

// Never freed, so it stays usable during static destruction.
TTakenPcms& Taken() {
  static auto* taken = new TTakenPcms;
  return *taken;
}

bool IsJackPcm(snd_config_t* iNode) {
  snd_config_t* type = nullptr;
  const char* name = nullptr;
  return snd_config_search(iNode, "type", &type) >= 0 && snd_config_get_string(type, &name) >= 0 && name &&
         std::strcmp(name, "jack") == 0;
}

}  // namespace

void FollowJackChoiceInAlsa() { FollowJackChoiceInAlsa(TLibrary::Get().Config(CONFIG_JACK) != 0); }

void FollowJackChoiceInAlsa(bool iJack) {
  TTakenPcms& taken = Taken();
  std::lock_guard g(taken.Lock);
  // Read again when its files changed: what was taken out is back then.
  snd_config_update();
  snd_config_t* pcms = nullptr;
  if (!snd_config || snd_config_search(snd_config, "pcm", &pcms) < 0) pcms = nullptr;
  if (iJack) {
    // A successful add gives the copy to the tree; a refused one is still owned here and must be
    // deleted.
    for (snd_config_t* copy : taken.Taken)
      if (!pcms || snd_config_add(pcms, copy) < 0) snd_config_delete(copy);  // there already
    taken.Taken.clear();
    return;
  }
  if (!pcms) return;
  // Gathered first, so that nodes are not deleted while the tree is being walked.
  std::vector<snd_config_t*> jackPcms;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, pcms) {
    snd_config_t* node = snd_config_iterator_entry(i);
    if (IsJackPcm(node)) jackPcms.push_back(node);
  }
  for (snd_config_t* node : jackPcms) {
    snd_config_t* copy = nullptr;
    if (snd_config_copy(&copy, node) >= 0) taken.Taken.push_back(copy);
    snd_config_delete(node);
  }
}

}  // namespace tessaron::alib::detail

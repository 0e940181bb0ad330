/*
 * Keeps one process-wide translator pointer, swapped and read atomically without a mutex.
 */
#include "framework/Translation.h"

#include <atomic>

namespace tessaron {

namespace {
std::atomic<TTranslateFunc> gTranslator{nullptr};
}

std::string Translate(std::string_view iText) {
  // Loaded once, so the null test and the call use the same pointer.
  TTranslateFunc f = gTranslator.load(std::memory_order_acquire);
  return f ? f(iText) : std::string(iText);
}

void SetTranslator(TTranslateFunc iTranslator) { gTranslator.store(iTranslator, std::memory_order_release); }

}  // namespace tessaron

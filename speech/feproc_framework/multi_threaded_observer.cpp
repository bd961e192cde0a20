/*
 * Turns a thread id into hexadecimal text, with a fixed placeholder for a default-constructed id.
 */
#include "ravix/feproc_framework/multi_threaded_observer.h"

#include <sstream>

namespace ravix {

std::string threadIdText(pthread_t thread) {
  if (thread == pthread_t()) return "{Not-any-thread}";
  std::ostringstream out;
  out << std::hex << static_cast<unsigned long>(thread);
  return out.str();
}

}  // namespace ravix

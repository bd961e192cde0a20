/*
 * Keeps the decode-event callback version in one process-wide atomic, so threads can set and read
 * it without a lock.
 */
#include "ravix/core/recognizer_callback.h"

#include <atomic>

namespace ravix {
namespace {
std::atomic<int> decodeEventCallbackVersion{1};
}

RecognizerCallbackAbc::~RecognizerCallbackAbc() = default;

int RavixApi_GetDecodeEventCallbackVersion() { return decodeEventCallbackVersion.load(); }
void setDecodeEventCallbackVersion(int version) { decodeEventCallbackVersion.store(version); }

}  // namespace ravix

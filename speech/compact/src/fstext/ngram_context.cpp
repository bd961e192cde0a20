/*
 * Compares contexts by length, start flag and the labels in use, so values left beyond the length
 * never make two differ.
 */
#include "compact/fstext/ngram_context.h"

namespace compact {
namespace fstext {

bool operator==(const NgramContext &a, const NgramContext &b) {
    if (a.length != b.length || a.isStart != b.isStart) {
        return false;
    }
    for (uint32_t i = 0; i < a.length && i < 3; ++i) {
        if (a.labels[i] != b.labels[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace fstext
}  // namespace compact

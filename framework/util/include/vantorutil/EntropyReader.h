#ifndef VANTORUTIL_ENTROPY_READER_H
#define VANTORUTIL_ENTROPY_READER_H

namespace corvane {
namespace util {

// The kernel's estimate of available entropy in bits; 0.0 when unreadable.
double readEntropy();

}  // namespace util
}  // namespace corvane

#endif

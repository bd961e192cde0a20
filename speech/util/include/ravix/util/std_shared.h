// Objects the engine holds through boost pointers, handed to interfaces
// that take the standard library's.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

namespace ravix {
namespace util {

// The object `held` owns, as a standard shared pointer that shares that
// ownership: the object lives while either pointer (or a copy) does.
template <typename T>
std::shared_ptr<T> stdShared(const boost::shared_ptr<T>& held) {
  if (!held) return nullptr;
  return std::shared_ptr<T>(held.get(), [held](T*) {});
}

}  // namespace util
}  // namespace ravix

// Converting reads of configuration values (ConfigData::AsIf).
#pragma once

#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigExceptions.h"
#include "ravixconf/FilePath.h"

namespace ravix {
namespace config {
namespace detail {

template <typename T>
std::string ReadableTypeName() {
  return std::string(stdutil::DemangleCxxSymbol(typeid(T).name()).get());
}

// Parses a whole string as one number of type T; anything after the number,
// or no number at all, is an error naming the whole string.
template <typename T>
T ParseNumber(const std::string& text, const DataSource& source) {
  std::istringstream in(text);
  T value{};
  in >> value;
  bool failed = in.fail();
  in.clear();
  std::string rest;
  in >> rest;
  if (!rest.empty()) {
    throw UnconvertableDataException("AsIf", "String not in the expected format: " + text, source);
  }
  if (failed) {
    std::string reason = "Could not find a number";
    if (value == std::numeric_limits<T>::max()) {
      reason = "Value too large to fit into destination type";
    } else if (value == std::numeric_limits<T>::min()) {
      reason = "Value too small to fit into destination type";
    }
    throw UnconvertableDataException("AsIf", reason + ": " + text, source);
  }
  return value;
}

}  // namespace detail

template <typename T>
T ConfigData::AsIf() const {
  static_assert(std::is_arithmetic<T>::value, "AsIf converts to bool, numbers and std::string");
  switch (type_) {
    case kBool:
      if constexpr (std::is_same<T, bool>::value) {
        return b_;
      } else {
        return static_cast<T>(b_ ? 1 : 0);
      }
    case kInt:
      if constexpr (std::is_same<T, bool>::value) {
        return i_ != 0;
      } else {
        return static_cast<T>(i_);
      }
    case kFloat:
      if constexpr (std::is_same<T, bool>::value) {
        return AsIf_Impl<double, bool, false>()(d_, Source());
      } else {
        return static_cast<T>(d_);
      }
    case kString:
      if constexpr (std::is_same<T, bool>::value) {
        return AsIf_Impl<std::string, bool, false>()(s_, Source());
      } else {
        return detail::ParseNumber<T>(s_, Source());
      }
    case kArray:
      throw UnconvertableTypeException("AsIf", detail::ReadableTypeName<T>(), detail::ReadableTypeName<ConfigArray>(),
                                       Source());
    case kObject:
      throw UnconvertableTypeException("AsIf", detail::ReadableTypeName<T>(),
                                       detail::ReadableTypeName<ConfigObject>(), Source());
    default:
      throw InvalidTypeException(Source());
  }
}

}  // namespace config
}  // namespace ravix

// Run-time type identity that holds across shared libraries: a castable
// object reports the type-name text of the type it carries, and two carry
// the same type exactly when their texts are equal.
#pragma once

#include <cstring>
#include <string>
#include <typeinfo>

#include "ravix_export.h"

namespace ravix {
namespace stdutil {

class RAVIX_API PortaCastable {
 public:
  // The platform's (mangled) type name of the carried type.
  virtual std::string TypeName() const = 0;
  // The same text, with static storage.
  virtual const char* TypeNameCStr() const = 0;
  virtual ~PortaCastable();
};

template <typename Base, typename T>
class RAVIX_API PortaTypedCastable : public Base {
 public:
  using Base::Base;

  static const char* CarriedTypeName() { return typeid(T).name(); }
  std::string TypeName() const override { return CarriedTypeName(); }
  const char* TypeNameCStr() const override { return CarriedTypeName(); }
};

inline bool SameCarriedType(const PortaCastable& a, const char* typeName) {
  return std::strcmp(a.TypeNameCStr(), typeName) == 0;
}

// The readable form of a type-name text, or the text itself when it does
// not demangle.
RAVIX_API std::string DemangledTypeName(const char* typeName);
inline std::string DemangledTypeName(const std::string& typeName) { return DemangledTypeName(typeName.c_str()); }

}  // namespace stdutil
}  // namespace ravix

#pragma once
// Type-erased values exchanged with a running network.
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace TensilRt {
namespace api {

class Value {
 public:
  Value() = default;
  template <class T>
  static Value Of(T value) {
    Value v;
    v.holder_ = std::make_shared<T>(std::move(value));
    v.type_ = &typeid(T);
    return v;
  }

  bool Empty() const { return holder_ == nullptr; }
  const std::type_info& Type() const { return type_ ? *type_ : typeid(void); }
  template <class T>
  bool Is() const {
    return type_ != nullptr && *type_ == typeid(T);
  }

  // The value as a T; throws std::runtime_error "Error casting argument
  // from (possibly mangled) type <actual> to <expected>" for another type.
  template <class T>
  const T& As() const {
    if (!Is<T>())
      throw std::runtime_error(std::string("Error casting argument from (possibly mangled) type ") + Type().name() +
                               " to " + typeid(T).name());
    return *static_cast<const T*>(holder_.get());
  }

 private:
  std::shared_ptr<void> holder_;
  const std::type_info* type_ = nullptr;
};

}  // namespace api
}  // namespace TensilRt

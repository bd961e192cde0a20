// Named, typed event ports. A handler holds a callback and a call policy;
// connecting one node's outbound port to another's inbound port copies the
// inbound handler's callback into the outbound one.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/node/node_exceptions.h"
#include "ravix/node/packet.h"
#include "ravix/node/porta_castable.h"
#include "ravix_export.h"

namespace ravix {
namespace node {

// Call-policy bits of a handler's flags.
enum EventHandlerFlags : uint32_t {
  kThrowIfFunctionUnset = 0x1,
  kThrowOnEmptyEvent = 0x2,
  kThrowOnNullEvent = 0x4,
  kIgnoreEmptyEvent = 0x8,
  kIgnoreNullEvent = 0x10,
};

class RAVIX_API EventHandler : public stdutil::PortaCastable {
 public:
  ~EventHandler() override;
  virtual const std::string& GetName() const = 0;
  virtual bool HasFunction() const = 0;
  virtual void operator()(std::unique_ptr<Packet> packet) const = 0;
  // A new handler of the same payload type forwarding each packet to every
  // destination (which must outlive it).
  virtual std::unique_ptr<EventHandler> GenerateFanOutEvent(
      std::string name, std::vector<std::reference_wrapper<const EventHandler>>&& destinations) const = 0;
};

// The one check of every handler constructor: an empty name throws
// HandlerException.
RAVIX_API void CheckEventHandlerName(const std::string& name);
// How nodes raise an event: the packet goes to the handler (ownership
// passes), or a null packet.
RAVIX_API void RaiseEvent(const EventHandler& handler, std::unique_ptr<Packet> packet);
RAVIX_API void RaiseNullEvent(const EventHandler& handler);

namespace detail {
// The texts of a failed call, each starting "Trying to call
// TypedEventHandler '<name>', type '<demangled type>".
enum class CallFailure { kNullEvent, kEmptyEvent, kBadFunctionCall, kFunctionUnset, kStdException, kUnknown };
RAVIX_API std::string CallFailureText(CallFailure failure, const std::string& name, const char* typeName,
                                      const char* what = nullptr);
[[noreturn]] RAVIX_API void ThrowEmptyFanOut(const std::string& name);
}  // namespace detail

template <typename T>
class RAVIX_API TypedEventHandler : public stdutil::PortaTypedCastable<EventHandler, T> {
 public:
  using PacketUPtr = typename TypedPacket<T>::UPtr;
  using Function = std::function<void(PacketUPtr)>;
  using ValueFunction = std::function<void(T)>;

  explicit TypedEventHandler(std::string name) : name_(std::move(name)) { CheckEventHandlerName(name_); }
  TypedEventHandler(std::string name, Function func) : name_(std::move(name)), func_(std::move(func)) {
    CheckEventHandlerName(name_);
  }
  // Calls `perValue` once per value of a packet, in order; a null packet is
  // ignored. An empty `perValue` fails when a packet arrives.
  TypedEventHandler(std::string name, ValueFunction perValue, uint32_t flags)
      : name_(std::move(name)), func_(PerValue(std::move(perValue))), flags_(flags) {
    CheckEventHandlerName(name_);
  }

  const std::string& GetName() const override { return name_; }
  bool HasFunction() const override { return static_cast<bool>(func_); }
  const Function& GetFunction() const { return func_; }
  void SetFunction(Function func) { func_ = std::move(func); }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }

  void operator()(std::unique_ptr<Packet> packet) const override {
    Deliver(PacketToTypedPacket<T>(std::move(packet)));
  }
  void operator()(PacketUPtr packet) const { Deliver(std::move(packet)); }

  std::unique_ptr<EventHandler> GenerateFanOutEvent(
      std::string name, std::vector<std::reference_wrapper<const EventHandler>>&& destinations) const override {
    if (destinations.empty()) detail::ThrowEmptyFanOut(name);
    auto targets = std::make_shared<std::vector<std::reference_wrapper<const EventHandler>>>(std::move(destinations));
    return std::make_unique<TypedEventHandler<T>>(std::move(name), [targets](PacketUPtr packet) {
      const size_t last = targets->size() - 1;
      for (size_t i = 0; i < last; ++i) {
        (*targets)[i].get()(std::unique_ptr<Packet>(packet ? new TypedPacket<T>(*packet) : nullptr));
      }
      (*targets)[last].get()(std::unique_ptr<Packet>(std::move(packet)));
    });
  }

 private:
  static Function PerValue(ValueFunction perValue) {
    return [perValue = std::move(perValue)](PacketUPtr packet) {
      if (!packet) return;
      for (const T& value : packet->values) perValue(value);
    };
  }

  void Deliver(PacketUPtr packet) const {
    const char* type = TypedPacket<T>::CarriedTypeName();
    if (flags_ != 0) {
      if (!packet) {
        if (flags_ & kIgnoreNullEvent) return;
        if (flags_ & kThrowOnNullEvent) {
          throw InputException(detail::CallFailureText(detail::CallFailure::kNullEvent, name_, type));
        }
      } else if (packet->values.empty()) {
        if (flags_ & kIgnoreEmptyEvent) return;
        if (flags_ & kThrowOnEmptyEvent) {
          throw InputException(detail::CallFailureText(detail::CallFailure::kEmptyEvent, name_, type));
        }
      }
    }
    if (!func_) {
      if (flags_ & kThrowIfFunctionUnset) {
        throw HandlerException(detail::CallFailureText(detail::CallFailure::kFunctionUnset, name_, type));
      }
      return;
    }
    try {
      func_(std::move(packet));
    } catch (const std::bad_function_call&) {
      throw HandlerException(detail::CallFailureText(detail::CallFailure::kBadFunctionCall, name_, type));
    } catch (const NodeException&) {
      throw;
    } catch (const std::exception& e) {
      std::throw_with_nested(
          HandlerException(detail::CallFailureText(detail::CallFailure::kStdException, name_, type, e.what())));
    } catch (...) {
      std::throw_with_nested(HandlerException(detail::CallFailureText(detail::CallFailure::kUnknown, name_, type)));
    }
  }

  std::string name_;
  Function func_;
  uint32_t flags_ = 0;
};

}  // namespace node
}  // namespace ravix

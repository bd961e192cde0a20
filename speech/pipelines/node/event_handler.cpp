#include "ravix/node/event_handler.h"

#include "ravix/node/packet.h"

namespace ravix {
namespace node {

Packet::~Packet() = default;
EventHandler::~EventHandler() = default;

void CheckEventHandlerName(const std::string& name) {
  if (name.empty()) {
    throw HandlerException(
        "You have tried to create an EventHandler (or TypedEventHandler) with empty name, and it is not allowed.");
  }
}

void RaiseEvent(const EventHandler& handler, std::unique_ptr<Packet> packet) { handler(std::move(packet)); }

void RaiseNullEvent(const EventHandler& handler) { handler(std::unique_ptr<Packet>()); }

namespace detail {

void ThrowPacketCastError(const char* expected, const std::string& actual) {
  throw InputException("PacketToTypedPacket: Could not cast Packet to TypedPacket<" +
                       stdutil::DemangledTypeName(expected) + "> because the Packet is really a TypedPacket<" +
                       stdutil::DemangledTypeName(actual) + ">.");
}

std::string CallFailureText(CallFailure failure, const std::string& name, const char* typeName, const char* what) {
  std::string text = "Trying to call TypedEventHandler '" + name + "', type '" + stdutil::DemangledTypeName(typeName);
  switch (failure) {
    case CallFailure::kNullEvent:
      return text +
             "' but failed because received a null event and configured to throw in that case. Solution: make sure "
             "EventHandler in the node is configured to handle null events.";
    case CallFailure::kEmptyEvent:
      return text +
             "' but failed because received an empty event and configured to throw in that case. Solution: make sure "
             "EventHandler in the node is configured to handle empty events.";
    case CallFailure::kBadFunctionCall:
      return text + "' but got std::bad_function_call exception from the body of the Client's callback.";
    case CallFailure::kFunctionUnset:
      return text +
             "' but failed because Event function is not set. Solution: make sure Vivov-2 framework Config file "
             "contains proper aliasing between Client's event and this one, as well as make sure that Client provides "
             "respectful callback at run-time so this event can be set at Pipe construction time.";
    case CallFailure::kStdException:
      return text +
             "' but got unexpected exception from the body of the Client's callback. The exception may be examined in "
             "detail by using std::rethrow_if_nested. The original exception's message was: \"" +
             std::string(what ? what : "") + "\"";
    case CallFailure::kUnknown:
      break;
  }
  return text +
         "' but got unexpected exception. No other details available. The value may be retrieved by using "
         "std::rethrow_if_nested.";
}

void ThrowEmptyFanOut(const std::string& name) {
  throw HandlerException("Cannot create fan-out event named '" + name + "' with an empty destinations list.");
}

}  // namespace detail
}  // namespace node
}  // namespace ravix

// Everything that travels between nodes, data or event, is a packet: a batch
// of values of one type. Packets are owned by one holder at a time and moved.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "ravix/node/porta_castable.h"
#include "ravix_export.h"

namespace ravix {
namespace node {

class RAVIX_API Packet : public stdutil::PortaCastable {
 public:
  ~Packet() override;
};

// A null pointer is a "null event"; a packet without values an "empty event".
template <typename T>
class RAVIX_API TypedPacket : public stdutil::PortaTypedCastable<Packet, T> {
 public:
  using UPtr = std::unique_ptr<TypedPacket<T>>;

  TypedPacket() = default;
  explicit TypedPacket(std::vector<T> v) : values(std::move(v)) {}

  std::vector<T> values;
};

template <typename T>
typename TypedPacket<T>::UPtr MakePacket(std::vector<T> values) {
  return std::make_unique<TypedPacket<T>>(std::move(values));
}

template <typename T>
typename TypedPacket<T>::UPtr MakePacket(T value) {
  auto packet = std::make_unique<TypedPacket<T>>();
  packet->values.push_back(std::move(value));
  return packet;
}

namespace detail {
// InputException "PacketToTypedPacket: Could not cast Packet to
// TypedPacket<T> because the Packet is really a TypedPacket<actual>."
[[noreturn]] RAVIX_API void ThrowPacketCastError(const char* expected, const std::string& actual);
}  // namespace detail

// Null stays null; a packet of another carried type is destroyed and refused.
template <typename T>
typename TypedPacket<T>::UPtr PacketToTypedPacket(std::unique_ptr<Packet> packet) {
  if (!packet) return nullptr;
  const char* expected = TypedPacket<T>::CarriedTypeName();
  if (!stdutil::SameCarriedType(*packet, expected)) {
    const std::string actual = packet->TypeName();
    packet.reset();
    detail::ThrowPacketCastError(expected, actual);
  }
  return typename TypedPacket<T>::UPtr(static_cast<TypedPacket<T>*>(packet.release()));
}

}  // namespace node
}  // namespace ravix

/*
 * Turns requests and results into bytes and back. Writer methods append to one string and can be
 * chained; Reader methods consume the same layout in the same order, so a change to one side needs
 * the matching change on the other. Reader failures do not throw: they set a lasting flag, later
 * reads return zero, empty or null values, and the caller checks ok or done at the end.
 * decodeRequest builds on Reader to fill a whole Request.
 */
#include "DremlWire.h"

namespace port {
namespace dreml {
namespace wire {

namespace {

constexpr size_t kWord = 4;
constexpr int32_t kMaxPort = 65535;

}  // namespace

// Every packet thus begins with five bytes, the kind and the number, before any field.
Writer::Writer(Kind kind, uint32_t id) {
    u8(kind);
    i32(static_cast<int32_t>(id));
}

Writer& Writer::u8(uint8_t value) {
    m_bytes.push_back(static_cast<char>(value));
    return *this;
}

Writer& Writer::i32(int32_t value) {
    // Shifting is done on the unsigned form, so negative values have a plain bit pattern too. 258
    // becomes the bytes 2, 1, 0, 0, and -1 becomes four bytes of 255.
    const uint32_t word = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        m_bytes.push_back(static_cast<char>((word >> shift) & 0xff));
    }
    return *this;
}

Writer& Writer::text(const std::string& value) {
    i32(static_cast<int32_t>(value.size()));
    m_bytes += value;
    return *this;
}

// An address with two ports takes 25 bytes: the flag, a word each for protocol and count, and two
// words per port.
Writer& Writer::serviceAddress(const ServiceAddress* address) {
    u8(address != nullptr);
    if (address == nullptr) {
        return *this;
    }
    i32(address->getProtocol());
    i32(static_cast<int32_t>(address->getPorts().size()));
    for (const auto& port : address->getPorts()) {
        i32(port.type);
        i32(port.number);
    }
    return *this;
}

Writer& Writer::results(const DiscoveryResultsPtr& results) {
    u8(results != nullptr);
    if (!results) {
        return *this;
    }
    i32(static_cast<int32_t>(results->getResults().size()));
    for (const auto& result : results->getResults()) {
        // A null entry is still written, as flag 0, empty text and flag 0, to keep the count true.
        // It is read back as a result object with null connectivity, not as a null entry.
        const auto connectivity = result ? result->getServiceConnectivity() : nullptr;
        u8(connectivity != nullptr);
        if (connectivity) {
            text(connectivity->getEndpointId());
            text(connectivity->getName());
            i32(connectivity->getProtocol());
            const auto device = connectivity->getDeviceAddress();
            u8(device != nullptr);
            if (device) {
                i32(device->getProtocol());
                text(device->getAddress());
            }
            serviceAddress(connectivity->getServiceAddress().get());
        }
        text(result ? result->getServiceData() : "");
        u8(result && result->isOnline());
    }
    return *this;
}

// Holds only a reference, so the string must outlive the reader.
Reader::Reader(const std::string& bytes) : m_bytes(bytes) {}

// Checks that count bytes remain but does not advance; the callers move m_at. As they do so only
// after success, m_at stays within the size and the subtraction cannot wrap.
bool Reader::take(size_t count) {
    if (!m_ok || m_bytes.size() - m_at < count) {
        m_ok = false;
        return false;
    }
    return true;
}

uint8_t Reader::u8() {
    if (!take(1)) {
        return 0;
    }
    return static_cast<uint8_t>(m_bytes[m_at++]);
}

int32_t Reader::i32() {
    if (!take(kWord)) {
        return 0;
    }
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        // The inner cast to an unsigned byte matters where char is signed: a byte of 255 would
        // otherwise extend to -1 and set all the higher bits.
        word |= static_cast<uint32_t>(static_cast<uint8_t>(m_bytes[m_at++])) << (8 * i);
    }
    return static_cast<int32_t>(word);
}

std::string Reader::text() {
    const int32_t length = i32();
    // A negative length is refused before the cast, which would turn it into a huge size.
    if (length < 0 || !take(static_cast<size_t>(length))) {
        m_ok = false;
        return "";
    }
    std::string value = m_bytes.substr(m_at, static_cast<size_t>(length));
    m_at += static_cast<size_t>(length);
    return value;
}

// Null means either that no address was sent or that reading failed; only ok tells the two apart.
std::shared_ptr<ServiceAddress> Reader::serviceAddress() {
    if (u8() == 0) {
        return nullptr;
    }
    auto builder = ServiceAddress::getBuilder();
    const int32_t protocol = i32();
    const int32_t count = i32();
    // Each port takes two words.
    if (!m_ok || count < 0 || static_cast<size_t>(count) > (m_bytes.size() - m_at) / (2 * kWord) ||
        (protocol != DREML_PROTOCOL_IPV4 && protocol != DREML_PROTOCOL_IPV6)) {
        m_ok = false;
        return nullptr;
    }
    builder.setProtocol(static_cast<DremlProtocol>(protocol));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = i32();
        const int32_t number = i32();
        // The range is tested before the cast to 16 bits, which would turn 65536 into port 0.
        if ((type != DREML_IP_PORT_TCP && type != DREML_IP_PORT_UDP) || number < 0 || number > kMaxPort) {
            m_ok = false;
            return nullptr;
        }
        builder.setPort(static_cast<DremlIPPortType>(type), static_cast<uint16_t>(number));
    }
    return builder.build();
}

DiscoveryResultsPtr Reader::results() {
    if (u8() == 0) {
        return nullptr;
    }
    const int32_t count = i32();
    // A result takes at least a flag, a text and a flag.
    if (!m_ok || count < 0 || static_cast<size_t>(count) > (m_bytes.size() - m_at) / (2 + kWord)) {
        m_ok = false;
        return nullptr;
    }
    std::vector<std::shared_ptr<discovery::DiscoveryResult>> list;
    for (int32_t i = 0; i < count && m_ok; ++i) {
        std::shared_ptr<discovery::ServiceConnectivity> connectivity;
        if (u8() != 0) {
            std::string endpointId = text();
            std::string name = text();
            const int32_t protocol = i32();
            std::shared_ptr<DeviceAddress> device;
            if (u8() != 0) {
                // Read in its own statement because C++ does not fix the order in which the
                // arguments of one call are evaluated.
                const int32_t deviceProtocol = i32();
                device = std::make_shared<DeviceAddress>(static_cast<DremlProtocol>(deviceProtocol != 0), text());
            }
            auto service = serviceAddress();
            connectivity = std::make_shared<discovery::ServiceConnectivity>(
                std::move(endpointId), std::move(name), static_cast<DremlProtocol>(protocol != 0), device, service);
        }
        std::string data = text();
        const bool online = u8() != 0;
        list.push_back(std::make_shared<discovery::DiscoveryResult>(connectivity, std::move(data), online));
    }
    // One failed entry discards the whole list, so no partial results are returned.
    if (!m_ok) {
        return nullptr;
    }
    return std::make_shared<discovery::DiscoveryResults>(std::move(list));
}

// Fields are filled as they are read, so after false the request may be half written and must not
// be used. It expects a fresh request, as the filter is appended to.
bool decodeRequest(const std::string& bytes, Request& request) {
    Reader reader(bytes);
    request.kind = static_cast<Kind>(reader.u8());
    request.id = static_cast<uint32_t>(reader.i32());
    switch (request.kind) {
        case INIT:
            break;
        case ADVERTISE:
            request.first = reader.text();
            request.modes = reader.i32();
            request.address = reader.serviceAddress();
            request.data = reader.text();
            break;
        case DISCOVER: {
            request.first = reader.text();
            request.second = reader.text();
            request.modes = reader.i32();
            const int32_t count = reader.i32();
            // A coarse limit taken from the whole packet: 40 bytes allow a count of 10. The loop
            // also stops as soon as the bytes run out.
            if (!reader.ok() || count < 0 || static_cast<size_t>(count) > bytes.size() / kWord) {
                return false;
            }
            for (int32_t i = 0; i < count && reader.ok(); ++i) {
                request.filter.push_back(reader.i32());
            }
            request.type = reader.i32();
            break;
        }
        case SUBSCRIBE:
        case UNSUBSCRIBE:
            request.first = reader.text();
            request.second = reader.text();
            break;
        // Result kinds end here too, so a host accepts only the five requests above.
        default:
            return false;
    }
    // Bytes left over after the last field make the packet invalid as well.
    return reader.done();
}

}  // namespace wire
}  // namespace dreml
}  // namespace port

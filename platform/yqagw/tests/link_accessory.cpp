/*
 * Plays the accessory's end of a link with one thread that owns the framing. Incoming packets go
 * from run() into builder_, which hands whole messages back through messageReceived(); replies and
 * uploads are enqueued on the same builder. Its outgoing packets collect in out_ through
 * transportSend(), and flush() writes them. The mutex guards just what other threads touch: the
 * waiting upload and the command list. builder_, out_ and evaluate_ have no lock and must stay on
 * the accessory's thread once start() has run.
 */
#include "link_accessory.h"

#include "port/yqagw/loopback.h"
#include "yqa_protocol.pb.h"

#include <pb_decode.h>
#include <pb_encode.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace yqagw {
namespace {

// Limits how long an idle link delays a new upload.
constexpr int kPollMs = 1;
constexpr uint32_t kGetDeviceInformation = 20;
constexpr uint32_t kGetDeviceFeatures = 28;
constexpr uint32_t kUnsupported = 3;

}  // namespace

LinkAccessory::LinkAccessory(int fd, Settings settings, DataHandler onData)
    : fd_(fd), settings_(std::move(settings)), onData_(std::move(onData)) {
    builder_.init();
}

// The shutdown wakes a thread that is waiting on the socket. The descriptor is closed after the
// join, because its number could otherwise be reused while the thread still reads from it. Without
// a start() there is no thread to join.
LinkAccessory::~LinkAccessory() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
}

void LinkAccessory::start() {
    // Written before the thread exists, so the hello comes first on the link and no second writer
    // can mix with it.
    if (settings_.hello) {
        port::yqagw::Hello hello;
        hello.kind = settings_.kind;
        hello.address = settings_.address;
        hello.mtu = settings_.mtu;
        const Bytes bytes = port::yqagw::encodeHello(hello);
        port::yqagw::writePacket(fd_, bytes.data(), bytes.size());
    }
    thread_ = std::thread([this] { run(); });
}

// Hands the bytes over for run() to send. A second call before the thread has taken the first
// replaces those bytes.
void LinkAccessory::upload(Bytes bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    upload_ = std::move(bytes);
    uploadWaiting_ = true;
}

std::vector<uint32_t> LinkAccessory::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// Queues a copy and reports nothing back yet; flush() calls packetSent() once the packet has been
// written.
bool LinkAccessory::transportSend(uint16_t, const uint8_t *packet, size_t length) {
    out_.emplace_back(packet, packet + length);
    return true;
}

int LinkAccessory::messageReceived(uint16_t, uint8_t stream, const uint8_t *data, size_t length) {
    if (stream == kStreamControl)
        answer(data, length);
    else if (onData_)
        onData_(stream, data, length);
    return 1;
}

void LinkAccessory::run() {
    port::yqagw::PacketReader reader(fd_);
    Bytes packet;
    while (!stop_) {
        Bytes upload;
        {
            // Held for the swap alone, so callers of upload() do not wait while the messages are
            // enqueued.
            std::lock_guard<std::mutex> lock(mutex_);
            if (uploadWaiting_) upload.swap(upload_);
            uploadWaiting_ = false;
        }
        // With the default limit of 8000, an upload of 20000 bytes becomes messages of 8000, 8000
        // and 4000. The limit must not be zero, or the loop would not advance.
        for (size_t at = 0; at < upload.size(); at += settings_.transactionLimit) {
            const size_t n = std::min<size_t>(settings_.transactionLimit, upload.size() - at);
            builder_.enqueue(1, kStreamVoice, upload.data() + at, n, 0, nullptr);
        }
        flush();
        pollfd p = {fd_, POLLIN, 0};
        // poll() sees the socket but not bytes the reader has already taken from it, so buffered
        // data skips the wait. A timeout goes round again to look at stop_ and the upload.
        if (!reader.buffered() && poll(&p, 1, kPollMs) <= 0) continue;
        if (!reader.next(packet)) return;
        if (packet.empty()) {
            // The host connected the link: the accessory speaks first.
            const uint16_t mtu = settings_.mtu, limit = settings_.transactionLimit;
            // Both sizes go high byte first: an mtu of 64 is 00 40 and a limit of 8000 is 1F 40.
            // Zeros pad the packet to 20 bytes.
            const Bytes version = {0xFE, 0x03, 3, 0, static_cast<uint8_t>(mtu >> 8), static_cast<uint8_t>(mtu),
                                   static_cast<uint8_t>(limit >> 8), static_cast<uint8_t>(limit),
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            port::yqagw::writePacket(fd_, version.data(), version.size());
            continue;
        }
        builder_.decode(1, packet.data(), packet.size());
    }
}

// Loops until nothing is queued, and looks at evaluate_ again after each packet, since
// packetSent() may ask for another evaluation.
void LinkAccessory::flush() {
    for (;;) {
        if (evaluate_) {
            evaluate_ = false;
            builder_.evaluate();
        }
        if (out_.empty()) return;
        const Bytes packet = std::move(out_.front());
        out_.pop_front();
        port::yqagw::writePacket(fd_, packet.data(), packet.size());
        builder_.packetSent();
    }
}

void LinkAccessory::answer(const uint8_t *data, size_t length) {
    auto in = std::make_unique<ControlEnvelope>();
    std::memset(in.get(), 0, sizeof *in);
    pb_istream_t is = pb_istream_from_buffer(data, length);
    // Responses get no reply and, like undecodable messages, are not listed in commands().
    if (!pb_decode(&is, ControlEnvelope_fields, in.get()) || in->which_payload == ControlEnvelope_response_tag)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(in->command);
    }
    auto out = std::make_unique<ControlEnvelope>();
    std::memset(out.get(), 0, sizeof *out);
    out->command = in->command;
    out->which_payload = ControlEnvelope_response_tag;
    Response &r = out->payload.response;
    if (in->command == kGetDeviceInformation) {
        r.which_payload = Response_device_information_tag;
        // The record was zeroed above, so stopping one byte short leaves the name terminated.
        std::strncpy(r.payload.device_information.name, settings_.name.c_str(),
                     sizeof r.payload.device_information.name - 1);
    } else if (in->command == kGetDeviceFeatures) {
        r.which_payload = Response_device_features_tag;
    } else {
        r.error_code = kUnsupported;
    }
    Bytes bytes(4096);
    pb_ostream_t os = pb_ostream_from_buffer(bytes.data(), bytes.size());
    if (pb_encode(&os, ControlEnvelope_fields, out.get()))
        builder_.enqueue(1, kStreamControl, bytes.data(), os.bytes_written, 0, nullptr);
}

}  // namespace yqagw

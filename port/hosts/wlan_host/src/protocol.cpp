#include "port/wlanhost/protocol.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace port {
namespace wlanhost {
namespace {

void putU32(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t getU32(const unsigned char *in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

bool readExact(int fd, void *data, size_t length) {
    auto *at = static_cast<char *>(data);
    while (length > 0) {
        const ssize_t n = read(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The flag, length and text that end every frame.
void putText(std::string &out, bool hasText, const std::string &text) {
    out.push_back(hasText ? 1 : 0);
    putU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

bool readText(int fd, bool &hasText, std::string &text) {
    unsigned char head[5];
    if (!readExact(fd, head, sizeof head)) return false;
    if (head[0] > 1) return false;
    const uint32_t length = getU32(head + 1);
    if (length > kMaxText || (length > 0 && head[0] == 0)) return false;
    hasText = head[0] == 1;
    text.resize(length);
    return length == 0 || readExact(fd, &text[0], length);
}

bool knownOp(char op) { return op == kQuery || op == kCommand || op == kSubscribe; }

}  // namespace

std::string socketPath() { return port::path(kSocketDevicePath); }

bool writeRequest(int fd, const Request &request) {
    if (!knownOp(request.op) || request.text.size() > kMaxText) return false;
    std::string out(1, request.op);
    putU32(out, static_cast<uint32_t>(request.code));
    putText(out, request.hasText, request.text);
    return port::writeAll(fd, out.data(), out.size());
}

bool readRequest(int fd, Request &request) {
    unsigned char head[5];
    if (!readExact(fd, head, sizeof head)) return false;
    request.op = static_cast<char>(head[0]);
    if (!knownOp(request.op)) return false;
    request.code = static_cast<int32_t>(getU32(head + 1));
    return readText(fd, request.hasText, request.text);
}

bool writeFrame(int fd, const Frame &frame) {
    if (frame.text.size() > kMaxText) return false;
    std::string out;
    putU32(out, static_cast<uint32_t>(frame.value));
    putText(out, frame.hasText, frame.text);
    return port::writeAll(fd, out.data(), out.size());
}

bool readFrame(int fd, Frame &frame) {
    unsigned char head[4];
    if (!readExact(fd, head, sizeof head)) return false;
    frame.value = static_cast<int32_t>(getU32(head));
    return readText(fd, frame.hasText, frame.text);
}

Client::Client(const std::string &path) {
    const std::string where = path.empty() ? socketPath() : path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.size() >= sizeof address.sun_path) return;
    memcpy(address.sun_path, where.c_str(), where.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Client::~Client() {
    if (fd_ >= 0) close(fd_);
}

bool Client::call(char op, int32_t code, const char *text, Frame &reply) {
    Request request;
    request.op = op;
    request.code = code;
    request.hasText = text != nullptr;
    if (text) request.text = text;
    return fd_ >= 0 && writeRequest(fd_, request) && readFrame(fd_, reply);
}

bool Client::subscribe() {
    Frame reply;
    return call(kSubscribe, 0, nullptr, reply) && reply.value == 0;
}

bool Client::nextEvent(Frame &event) { return fd_ >= 0 && readFrame(fd_, event); }

}  // namespace wlanhost
}  // namespace port

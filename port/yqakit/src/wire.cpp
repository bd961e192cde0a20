#include "port/yqakit/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace port {
namespace yqakit {
namespace {

constexpr size_t kReadSize = 16384;

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string toHex(const uint8_t *bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

bool fromHex(const std::string &text, std::vector<uint8_t> &out) {
    out.clear();
    if (text.size() % 2 != 0) return false;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

bool writeLine(int fd, const std::string &line) {
    const std::string whole = line + "\n";
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = send(fd, whole.data() + done, whole.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool LineReader::next(std::string &line) {
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            if (end > kMaxLine) return false;
            line.assign(buffer_, 0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        if (buffer_.size() > kMaxLine) return false;
        char piece[kReadSize];
        const ssize_t n = read(fd_, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(piece, static_cast<size_t>(n));
    }
}

}  // namespace yqakit
}  // namespace port

/*
 * Turns two kinds of text into structs: the nine-line stream announcement and the one-line
 * microphone set-up. Both parsers cut the text at its separators, pass each number through one
 * strict range check and refuse through fail(), which returns false so that a check can name its
 * reason and leave in one statement. No state passes from one call to the next.
 */
#include "port/audiohost/Announcements.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace port {
namespace audiohost {

namespace {

constexpr int kLines = 9;
constexpr size_t kMaxLine = 199;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kMaxChannels = 64;
constexpr size_t kMaxChannelList = 64;

bool fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}

// A whole decimal number in [low, high]: nothing but an optional sign and
// digits.
bool number(const std::string &text, long long low, long long high, long long &out) {
    // Twenty characters are enough for the longest 64-bit value with its sign. Leading zeros count
    // towards them.
    if (text.empty() || text.size() > 20) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

bool parseStreamAnnouncement(const std::string &text, StreamAnnouncement &out, std::string *error) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() < kLines) {
        const size_t end = text.find('\n', start);
        // A last line without its line feed counts as missing even when its text is there, since
        // the writer may still be adding to it.
        if (end == std::string::npos) return fail(error, "incomplete");
        if (end - start > kMaxLine) return fail(error, "line too long");
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Even a blank tenth line is refused.
    if (start != text.size()) return fail(error, "text after the ninth line");
    long long v[6];
    const struct {
        int line;
        long long low, high;
    } fields[] = {{2, 0, 1}, {3, 0, kMaxRate}, {4, 0, kMaxChannels}, {5, 0, 8}, {6, 1, INT_MAX}, {7, 0, 255}};
    for (int i = 0; i < 6; ++i)
        if (!number(lines[fields[i].line], fields[i].low, fields[i].high, v[i]))
            return fail(error, "bad number on line " + std::to_string(fields[i].line + 1));
    // One leading slash and at least one character after it: "/" and "/a/b" are both refused.
    if (lines[0].size() < 2 || lines[0][0] != '/' || lines[0].find('/', 1) != std::string::npos)
        return fail(error, "bad region name");
    if (lines[8].empty()) return fail(error, "no stream name");
    out.shmName = lines[0];
    out.device = lines[1];
    out.direction = static_cast<int>(v[0]);
    out.rate = static_cast<uint32_t>(v[1]);
    out.channels = static_cast<uint32_t>(v[2]);
    out.sampleSize = static_cast<uint32_t>(v[3]);
    out.pid = static_cast<int>(v[4]);
    out.mode = static_cast<uint32_t>(v[5]);
    out.streamName = lines[8];
    // A record stream may leave its format at zero. `out` is already filled when this check fails,
    // so its contents count only when the result is true.
    if (out.direction == 0 && (out.rate == 0 || out.channels == 0 || out.sampleSize == 0))
        return fail(error, "playback without a format");
    return true;
}

bool parseMultiChannelSetup(const std::string &line, MultiChannelSetup &out, std::string *error) {
    static const std::string head = "mic_channels=[";
    if (line.compare(0, head.size(), head) != 0) return fail(error, "no channel list");
    const size_t close = line.find("];", head.size());
    if (close == std::string::npos) return fail(error, "unterminated channel list");
    // Built aside and copied at the end, so a refused line leaves `out` as it was.
    MultiChannelSetup setup;
    const std::string list = line.substr(head.size(), close - head.size());
    size_t pos = 0;
    // An empty list skips the loop and is accepted as no channels.
    while (pos < list.size()) {
        const size_t comma = list.find(',', pos);
        const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        long long v;
        if (!number(item, INT_MIN, INT_MAX, v)) return fail(error, "bad channel");
        if (setup.channels.size() == kMaxChannelList) return fail(error, "too many channels");
        setup.channels.push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        pos = comma + 1;
        // Without this check a trailing comma would pass: in "0," the position after the comma is
        // 2, the list's length, and the loop would simply end.
        if (pos == list.size()) return fail(error, "bad channel");
    }
    std::string rest = line.substr(close + 2);
    // Only one line feed is dropped; a second would stay in `ref` and fail as a number.
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    static const std::string asrTrue = "ASR_out=true;ref_out=", asrFalse = "ASR_out=false;ref_out=";
    std::string ref;
    if (rest.compare(0, asrTrue.size(), asrTrue) == 0) {
        setup.asrOut = true;
        ref = rest.substr(asrTrue.size());
    } else if (rest.compare(0, asrFalse.size(), asrFalse) == 0) {
        ref = rest.substr(asrFalse.size());
    } else {
        return fail(error, "bad ASR_out");
    }
    long long v;
    // `ref` runs to the end of the line, so text after the number is refused too.
    if (!number(ref, INT_MIN, INT_MAX, v)) return fail(error, "bad ref_out");
    setup.refOut = static_cast<int>(v);
    out = setup;
    return true;
}

}  // namespace audiohost
}  // namespace port

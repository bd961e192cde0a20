// Reading the audio stream of a session description: its address, port and
// payload types, and which of them carries telephone events.
#include <cstdlib>
#include <sstream>

#include "port/mediasession/media_session.h"

namespace port {
namespace mediasession {

namespace {

// The limit is on the raw text and is tested before any line is split, so oversized input costs no
// parsing.
constexpr size_t kMaxSdpBytes = 64 * 1024;
constexpr int kMaxPort = 65535;
constexpr int kMaxPayloadType = 127;
constexpr size_t kMaxPayloadTypes = 64;

// A decimal number in [0, max], the whole of `text`.
bool number(const std::string &text, int max, int &out) {
    // The five-character limit comes before the arithmetic, so `value` cannot pass 99999 and
    // cannot overflow an int. Signs and spaces fail the digit test, while leading zeros pass:
    // "00080" reads as 80.
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > max) return false;
    out = value;
    return true;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// "IN IP4 <address>" (or IP6).
bool connectionAddress(const std::string &value, std::string &out) {
    std::vector<std::string> parts = words(value);
    if (parts.size() != 3 || parts[0] != "IN" || (parts[1] != "IP4" && parts[1] != "IP6")) return false;
    out = parts[2];
    return true;
}

// "audio <port> <proto> <pt>...".
bool audioMedia(const std::string &value, AudioDescription &out) {
    std::vector<std::string> parts = words(value);
    // Fewer than four words means no payload type follows the protocol, and refusing that here
    // also keeps the subtraction below from wrapping. The prefix test takes RTP/AVP and RTP/SAVP
    // alike, but not "udp".
    if (parts.size() < 4 || parts[0] != "audio" || parts[2].rfind("RTP/", 0) != 0) return false;
    if (parts.size() - 3 > kMaxPayloadTypes) return false;
    if (!number(parts[1], kMaxPort, out.port)) return false;
    for (size_t i = 3; i < parts.size(); ++i) {
        int type = 0;
        if (!number(parts[i], kMaxPayloadType, type)) return false;
        out.payloadTypes.push_back(type);
    }
    return true;
}

// "rtpmap:<pt> telephone-event/<rate>" names the events' payload type.
void telephoneEvent(const std::string &value, AudioDescription &out) {
    // An attribute that does not fit is passed over without failing the description, and a later
    // match replaces an earlier one. With "rtpmap:96 telephone-event/8000", cutting the prefix
    // leaves two words, and the first gives 96.
    const std::string prefix = "rtpmap:";
    if (value.rfind(prefix, 0) != 0) return;
    std::vector<std::string> parts = words(value.substr(prefix.size()));
    int type = 0;
    if (parts.size() != 2 || !number(parts[0], kMaxPayloadType, type)) return;
    if (parts[1].rfind("telephone-event/", 0) == 0) out.telephoneEventPayload = type;
}

}  // namespace

bool parseAudioDescription(const std::string &sdp, AudioDescription &out) {
    if (sdp.size() > kMaxSdpBytes) return false;
    // Fields gather here and reach `out` only at the end, so a refusal part-way leaves the
    // caller's value as it was.
    AudioDescription found;
    std::string sessionAddress;
    bool version = false, origin = false, name = false, timing = false;
    // Decides where a c= or a= line belongs. It leaves Session at the first m= line and does not
    // return there.
    enum class Section { Session, Audio, Other } section = Section::Session;
    bool haveAudio = false;
    std::istringstream in(sdp);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // getline cuts at the newline, so CRLF input still carries its '\r' here. Input with bare
        // newlines works too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=') return false;
        const char type = line[0];
        const std::string value = line.substr(2);
        if (first && (type != 'v' || value != "0")) return false;
        first = false;
        if (type == 'v') {
            version = true;
        } else if (type == 'o') {
            origin = true;
        } else if (type == 's') {
            name = true;
        } else if (type == 't') {
            timing = true;
        } else if (type == 'm') {
            if (!origin || !name || !timing) return false;
            // Only the first audio stream is read. Under any other stream, a= lines are ignored,
            // and c= lines must still be well formed but their address is dropped.
            if (haveAudio || value.rfind("audio ", 0) != 0) {
                section = Section::Other;
                continue;
            }
            if (!audioMedia(value, found)) return false;
            haveAudio = true;
            section = Section::Audio;
        } else if (type == 'c') {
            std::string address;
            if (!connectionAddress(value, address)) return false;
            if (section == Section::Session) sessionAddress = address;
            if (section == Section::Audio) found.address = address;
        } else if (type == 'a' && section == Section::Audio) {
            telephoneEvent(value, found);
        }
    }
    if (!version || !haveAudio) return false;
    // The stream's own c= line has priority, and the session's fills in only when the stream gave
    // none.
    if (found.address.empty()) found.address = sessionAddress;
    if (found.address.empty()) return false;
    out = found;
    return true;
}

}  // namespace mediasession
}  // namespace port

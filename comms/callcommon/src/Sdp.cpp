#include "callcommon/Sdp.h"

#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCSCommon-Sdp";
const std::string kMediaPrefix = "m=";
const std::string kAttributePrefix = "a=";
const std::string kSessionNamePrefix = "s=";
const std::string kSetupPrefix = "a=setup";
const std::string kCryptoPrefix = "a=crypto";
const std::string kDtls = "DTLS";
const std::string kSdes = "SDES";
const std::string kLineEnd = "\r\n";

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const std::string Sdp::MEDIA_AUDIO = "audio";
const std::string Sdp::MEDIA_VIDEO = "video";
const std::string Sdp::MEDIA_APPLICATION = "application";

const std::map<std::string, MediaStateChangeTrigger> &mediaStateChangeTriggerByName() {
    static const std::map<std::string, MediaStateChangeTrigger> kByName = {
        {"LOW_BANDWIDTH", LOW_BANDWIDTH},         {"THERMAL_EVENT", THERMAL_EVENT},
        {"CAMERA_ERROR", CAMERA_ERROR},           {"REMOTE_USER_REQUEST", REMOTE_USER_REQUEST},
        {"USER_REQUEST", USER_REQUEST},           {"PERMISSION_CHANGE", PERMISSION_CHANGE},
    };
    return kByName;
}

const std::map<MediaStateChangeTrigger, std::string> &mediaStateChangeTriggerNames() {
    static const std::map<MediaStateChangeTrigger, std::string> kNames = [] {
        std::map<MediaStateChangeTrigger, std::string> names;
        for (const auto &item : mediaStateChangeTriggerByName()) {
            names[item.second] = item.first;
        }
        return names;
    }();
    return kNames;
}

Sdp::Sdp(const std::string &text) : m_lines(StringUtils::split(text, kLineEnd)) {}

Sdp::~Sdp() = default;

bool Sdp::isMediaLine(const std::string &line) { return startsWith(line, kMediaPrefix); }
bool Sdp::isAttributeLine(const std::string &line) { return startsWith(line, kAttributePrefix); }

std::string Sdp::attributeName(const std::string &line) {
    std::string rest = line.substr(std::min(line.size(), kAttributePrefix.size()));
    return rest.substr(0, rest.find(':'));
}

bool Sdp::isRejected(const std::string &line) {
    std::vector<std::string> fields = StringUtils::split(line, " ");
    return fields.size() > 1 && fields[1] == "0";
}

std::string Sdp::attributeLine(const std::string &name, const std::string *value) {
    return kAttributePrefix + name + (value != nullptr ? ":" + *value : "");
}

std::string Sdp::getSdpStr() const {
    if (m_lines.empty()) {
        return "";
    }
    std::string text = StringUtils::joinOn(m_lines, kLineEnd.c_str());
    if (!m_lines.back().empty()) {
        text += kLineEnd;
    }
    return text;
}

int Sdp::findMediaSection(const std::string *mediaType) const {
    if (mediaType == nullptr) {
        return 0;
    }
    std::string prefix = kMediaPrefix + *mediaType;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (startsWith(m_lines[i], prefix)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Sdp::findMediaSection(int n) const {
    int count = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (isMediaLine(m_lines[i]) && count++ == n) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Sdp::findFirstAttribute(const std::string *mediaType) const {
    int section = findMediaSection(mediaType);
    if (!validStart(section)) {
        return -1;
    }
    return findFirstAttribute(section);
}

int Sdp::findFirstAttribute(int start) const {
    if (!validStart(start)) {
        return -1;
    }
    size_t i = static_cast<size_t>(start);
    if (isMediaLine(m_lines[i])) {
        ++i;
    }
    for (; i < m_lines.size() && !isMediaLine(m_lines[i]); ++i) {
        if (isAttributeLine(m_lines[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Sdp::findLastAttribute(int start) const {
    if (!validStart(start)) {
        return -1;
    }
    int last = -1;
    for (size_t i = static_cast<size_t>(start); i < m_lines.size() && !isMediaLine(m_lines[i]); ++i) {
        if (isAttributeLine(m_lines[i])) {
            last = static_cast<int>(i);
        }
    }
    return last;
}

int Sdp::findAttribute(int start, const std::string &name) const {
    if (!validStart(start)) {
        return -1;
    }
    for (size_t i = static_cast<size_t>(start); i < m_lines.size() && !isMediaLine(m_lines[i]); ++i) {
        if (isAttributeLine(m_lines[i]) && StringUtils::equalsIgnoreCase(attributeName(m_lines[i]), name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Sdp::findAttribute(const std::string *mediaType, const std::string &name) const {
    int section = findMediaSection(mediaType);
    return section < 0 ? -1 : findAttribute(section + 1, name);
}

std::vector<std::string> Sdp::getAllAttributeMatchesInSection(const std::string *mediaType,
                                                               const std::string &name) const {
    std::vector<std::string> matches;
    int position = findMediaSection(mediaType);
    if (position < 0) {
        return matches;
    }
    while ((position = findAttribute(position + 1, name)) >= 0) {
        matches.push_back(m_lines[static_cast<size_t>(position)].substr(kAttributePrefix.size()));
    }
    return matches;
}

bool Sdp::isAttributePresent(const std::string &name) const {
    for (const std::string &line : m_lines) {
        if (isAttributeLine(line) && StringUtils::equalsIgnoreCase(attributeName(line), name)) {
            return true;
        }
    }
    return false;
}

bool Sdp::addAttribute(const std::string *mediaType, const std::string &name, const std::string *value) {
    int first = findFirstAttribute(mediaType);
    if (first < 0) {
        return false;
    }
    m_lines.insert(m_lines.begin() + first + 1, attributeLine(name, value));
    return true;
}

bool Sdp::addLastAttribute(int start, const std::string &name) { return addLastAttribute(start, name, nullptr); }

bool Sdp::addLastAttribute(int start, const std::string &name, const std::string *value) {
    int last = findLastAttribute(start);
    if (last < 0) {
        return false;
    }
    m_lines.insert(m_lines.begin() + last + 1, attributeLine(name, value));
    return true;
}

void Sdp::setAttribute(const std::string *mediaType, const std::string &name, const std::string *value) {
    int first = findFirstAttribute(mediaType);
    if (first < 0) {
        Logger::logInfo("No mediaType: " + (mediaType != nullptr ? *mediaType : std::string("NULL")) +
                            " exists in SDP. Omitting attribute: " + name,
                        kTag);
        return;
    }
    setAttribute(first, name, value);
}

void Sdp::setAttribute(int start, const std::string &name, const std::string *value) {
    int existing = findAttribute(start, name);
    if (existing >= 0) {
        m_lines[static_cast<size_t>(existing)] = attributeLine(name, value);
        return;
    }
    size_t at = start < 0 ? 0 : std::min(static_cast<size_t>(start) + 1, m_lines.size());
    m_lines.insert(m_lines.begin() + static_cast<long>(at), attributeLine(name, value));
}

std::vector<std::string> Sdp::getMediaDescriptions(bool includeRejected) const {
    std::vector<std::string> media;
    for (const std::string &line : m_lines) {
        if (isMediaLine(line) && (includeRejected || !isRejected(line))) {
            media.push_back(line);
        }
    }
    return media;
}

std::vector<int> Sdp::getMediaDescriptionLocations() const {
    std::vector<int> positions;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (isMediaLine(m_lines[i])) {
            positions.push_back(static_cast<int>(i));
        }
    }
    return positions;
}

bool Sdp::isMediaPresent(const std::string &mediaType) const { return isMediaPresent(mediaType, false); }

bool Sdp::isMediaPresent(const std::string &mediaType, bool includeRejected) const {
    for (const std::string &line : getMediaDescriptions(includeRejected)) {
        if (startsWith(line, kMediaPrefix + mediaType)) {
            return true;
        }
    }
    return false;
}

std::string Sdp::getSessionName() const {
    for (const std::string &line : m_lines) {
        if (startsWith(line, kSessionNamePrefix)) {
            return StringUtils::trim(line.substr(kSessionNamePrefix.size()));
        }
    }
    return "";
}

std::string Sdp::getSrtpKeying() {
    bool dtls = false;
    for (const std::string &line : m_lines) {
        dtls = dtls || startsWith(line, kSetupPrefix);
    }
    if (!dtls) {
        return kSdes;
    }
    std::vector<std::string> kept;
    for (std::string &line : m_lines) {
        if (startsWith(line, kSetupPrefix) || !startsWith(line, kCryptoPrefix)) {
            kept.push_back(std::move(line));
        }
    }
    m_lines = std::move(kept);
    return kDtls;
}

}  // namespace callCore
}  // namespace commsPackage

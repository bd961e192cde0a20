#include "callcommon/Sdp.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCSCommon-Sdp";
const std::string kRecvOnly = "recvonly";
const std::string kSendOnly = "sendonly";
const std::string kSendRecv = "sendrecv";
const std::string kInactive = "inactive";
const std::string kControlAttribute = "x-cvzn-ctrl";
const std::string kScaleAttribute = "x-cvzn-scale";
const std::string kScreenAttribute = "x-cvzn-screen";
const std::string kOrientationAttribute = "x-cvzn-screen-orientation";
const std::string kSuspensionKey = "ignoringRemoteVideo";
const std::string kTriggerKey = "trigger";
const std::string kDataChannelProtocol = "UDP/DTLS/SCTP";
const std::string kDataChannelFormat = "webrtc-datachannel";

bool contains(const std::string &line, const std::string &word) { return line.find(word) != std::string::npos; }

// The direction word a line carries, by the given precedence, or "".
std::string directionIn(const std::string &line, const std::vector<const std::string *> &order) {
    for (const std::string *word : order) {
        if (contains(line, *word)) {
            return *word;
        }
    }
    return "";
}

const std::vector<const std::string *> kReadOrder = {&kRecvOnly, &kSendOnly, &kInactive, &kSendRecv};
const std::vector<const std::string *> kEditOrder = {&kRecvOnly, &kSendOnly, &kSendRecv, &kInactive};

}  // namespace

std::string Sdp::mediaTypeOf(const std::string &line) {
    std::vector<std::string> fields = StringUtils::split(line, " ");
    if (fields.empty()) {
        return "";
    }
    return fields[0].substr(std::min<size_t>(2, fields[0].size()));
}

int Sdp::findSection(const std::string &mediaType, bool includeRejected) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const std::string &line = m_lines[i];
        if (isMediaLine(line) && (includeRejected || !isRejected(line)) &&
            StringUtils::equalsIgnoreCase(mediaTypeOf(line), mediaType)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::map<std::string, std::string> Sdp::getMediaDirections() const {
    std::map<std::string, std::string> directions;
    std::string current;
    for (const std::string &line : m_lines) {
        if (isMediaLine(line)) {
            current = isRejected(line) ? "" : mediaTypeOf(line);
            if (!current.empty()) {
                directions[current] = kSendRecv;
            }
            continue;
        }
        if (current.empty()) {
            continue;
        }
        std::string direction = directionIn(line, kReadOrder);
        if (!direction.empty()) {
            directions[current] = direction;
        }
    }
    return directions;
}

std::set<std::string> Sdp::getActiveMediaTypes() const {
    std::set<std::string> active;
    for (const auto &item : getMediaDirections()) {
        if (StringUtils::equalsIgnoreCase(item.second, kSendOnly) ||
            StringUtils::equalsIgnoreCase(item.second, kSendRecv)) {
            active.insert(item.first);
        }
    }
    return active;
}

std::string Sdp::getMediaDirection(const std::string &mediaType) const {
    int section = findSection(mediaType, false);
    if (section < 0) {
        return "";
    }
    for (size_t i = static_cast<size_t>(section) + 1; i < m_lines.size() && !isMediaLine(m_lines[i]); ++i) {
        std::string direction = directionIn(m_lines[i], kReadOrder);
        if (!direction.empty()) {
            return direction;
        }
    }
    return kSendRecv;
}

std::string Sdp::getDesiredMediaDirection(const std::string &mediaType, bool keepSending) const {
    std::string direction = getMediaDirection(mediaType);
    if (direction.empty() || keepSending) {
        return direction;
    }
    if (StringUtils::equalsIgnoreCase(direction, kSendRecv)) {
        return kRecvOnly;
    }
    if (StringUtils::equalsIgnoreCase(direction, kSendOnly)) {
        return kInactive;
    }
    return direction;
}

void Sdp::changeMediaDirection(const std::string &mediaType, bool keepSending) {
    changeMediaDirectionImpl(&mediaType, getDesiredMediaDirection(mediaType, keepSending));
}

void Sdp::changeMediaDirectionImpl(const std::string *mediaType, const std::string &direction) {
    if (mediaType == nullptr) {
        return;
    }
    int section = findSection(*mediaType, false);
    if (section < 0) {
        return;
    }
    size_t i = static_cast<size_t>(section) + 1;
    for (; i < m_lines.size() && !isMediaLine(m_lines[i]); ++i) {
        std::string word = directionIn(m_lines[i], kEditOrder);
        if (!word.empty()) {
            m_lines[i].replace(m_lines[i].find(word), word.size(), direction);
            return;
        }
    }
    m_lines.insert(m_lines.begin() + static_cast<long>(i), "a=" + direction);
}

void Sdp::forceMediaDirectionInactive(const std::string *mediaType) { changeMediaDirectionImpl(mediaType, kInactive); }

std::string Sdp::rejectFirst(const std::string &mediaType, std::string &before) {
    int section = findSection(mediaType, true);
    if (section < 0) {
        return "";
    }
    std::string &line = m_lines[static_cast<size_t>(section)];
    std::vector<std::string> fields = StringUtils::split(line, " ");
    if (fields.size() < 2) {
        return "";  // no port field to reject
    }
    fields[1] = "0";
    before = line;
    line = StringUtils::joinOn(fields, " ");
    return line;
}

void Sdp::markMediaDeleted(const std::string &mediaType) {
    std::string before;
    rejectFirst(mediaType, before);
}

void Sdp::removeMedia(const std::string &mediaType) {
    std::string before;
    std::string after = rejectFirst(mediaType, before);
    if (after.empty()) {
        return;
    }
    Logger::logInfo("removeMedia: line before deletion: " + before, kTag);
    Logger::logInfo("removeMedia: changed line= " + after, kTag);
}

void Sdp::replaceRTPProfile(const std::string &oldProfile, const std::string &newProfile) {
    for (std::string &line : m_lines) {
        if (!isMediaLine(line)) {
            continue;
        }
        std::vector<std::string> fields = StringUtils::split(line, " ");
        if (fields.size() < 3) {
            continue;
        }
        std::vector<std::string> pieces = StringUtils::split(fields[2], "/");
        if (pieces.size() < 2 || !StringUtils::equalsIgnoreCase(pieces.back(), oldProfile)) {
            continue;
        }
        pieces.back() = newProfile;
        fields[2] = StringUtils::joinOn(pieces, "/");
        line = StringUtils::joinOn(fields, " ");
    }
}

void Sdp::modifyApplicationMediaDescription() {
    int section = findMediaSection(&MEDIA_APPLICATION);
    if (section < 0) {
        Logger::logDebug("Application m-line not found", kTag);
        return;
    }
    std::string &line = m_lines[static_cast<size_t>(section)];
    std::vector<std::string> fields = StringUtils::split(line, " ");
    if (fields.size() <= 3) {
        Logger::logWarn("Application m-line has unexpected format", kTag);
        return;
    }
    fields[2] = kDataChannelProtocol;
    fields[3] = kDataChannelFormat;
    line = StringUtils::joinOn(fields, " ");
}

void Sdp::setVideoConstraintParameters(const VideoConstraints &constraints) {
    std::string value = std::to_string(constraints.width) + "x" + std::to_string(constraints.height) + "@" +
                        std::to_string(constraints.frameRate);
    setAttribute(&MEDIA_VIDEO, kScaleAttribute, &value);
}

void Sdp::setVideoScreenParameters(const ScreenParameters &parameters) {
    if (parameters.shape.empty()) {
        Logger::logInfo("setVideoScreenParameters: screen parameters define no shape.", kTag);
        return;
    }
    std::string value =
        std::to_string(parameters.width) + "x" + std::to_string(parameters.height) + "@" + parameters.shape;
    setAttribute(&MEDIA_VIDEO, kScreenAttribute, &value);
}

void Sdp::setVideoScreenOrientation(Platform::ScreenOrientation orientation, Platform::ScreenRotation rotation) {
    std::string value = std::string(static_cast<int>(orientation) != 0 ? "landscape" : "portrait") + "@" +
                        std::to_string(static_cast<int>(rotation));
    setAttribute(&MEDIA_VIDEO, kOrientationAttribute, &value);
}

void Sdp::setVideoSuspendedFlags(bool suspended, MediaStateChangeTrigger trigger) {
    Logger::logInfo("setVideoSuspended: suspended=" + std::string(suspended ? "1" : "0") +
                        ", trigger=" + std::to_string(static_cast<int>(trigger)),
                    kTag);
    if (suspended) {
        changeMediaDirectionImpl(&MEDIA_VIDEO, kInactive);
    }
    const auto &names = mediaStateChangeTriggerNames();
    auto name = names.find(trigger);
    if (name == names.end()) {
        Logger::logWarn("setVideoSuspended: unknown trigger", kTag);
        return;
    }
    ChannelControlParams params = {{kSuspensionKey, suspended ? "1" : "0"}, {kTriggerKey, name->second}};
    setChannelControlParams(&MEDIA_VIDEO, params);
}

void Sdp::setChannelControlParams(const std::string *mediaType, ChannelControlParams &params) {
    if (params.empty()) {
        params = {{kSuspensionKey, "0"}, {kTriggerKey, "REMOTE_USER_REQUEST"}};
    }
    std::string value;
    for (const auto &pair : params) {
        value += pair.first + "=" + pair.second + "; ";
    }
    setAttribute(mediaType, kControlAttribute, &value);
}

ChannelControlParams Sdp::getChannelControlParams(const std::string *mediaType) const {
    ChannelControlParams params;
    int section = findMediaSection(mediaType);
    if (section < 0) {
        return params;
    }
    int position = findAttribute(section + 1, kControlAttribute);
    if (position < 0) {
        return params;
    }
    const std::string &line = m_lines[static_cast<size_t>(position)];
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
    for (const std::string &piece : StringUtils::split(value, ";")) {
        std::vector<std::string> parts = StringUtils::split(piece, "=");
        if (parts.size() == 2) {
            params.emplace_back(StringUtils::trim(parts[0]), StringUtils::trim(parts[1]));
        }
    }
    return params;
}

bool Sdp::getVideoSuspendedData(bool &suspended, MediaStateChangeTrigger &trigger) const {
    ChannelControlParams params = getChannelControlParams(&MEDIA_VIDEO);
    if (params.empty()) {
        Logger::logDebug(kControlAttribute + " params empty", kTag);
        return false;
    }
    bool value = false;
    const std::string *triggerName = nullptr;
    bool seenSuspension = false;
    for (const auto &pair : params) {
        if (!seenSuspension && pair.first == kSuspensionKey) {
            seenSuspension = true;
            value = pair.second == "1";
        }
        if (triggerName == nullptr && pair.first == kTriggerKey) {
            triggerName = &pair.second;
        }
    }
    if (triggerName == nullptr) {
        suspended = value;
        trigger = REMOTE_USER_REQUEST;
        return true;
    }
    const auto &byName = mediaStateChangeTriggerByName();
    auto found = byName.find(*triggerName);
    if (found == byName.end()) {
        Logger::logWarn("getVideoSuspended: unknown trigger " + *triggerName, kTag);
        return false;
    }
    suspended = value;
    trigger = found->second;
    return true;
}

}  // namespace callCore
}  // namespace commsPackage

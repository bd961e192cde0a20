#include <cstdlib>

#include "callcommon/Sdp.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCSCommon-Sdp";
const std::string kCandidatePrefix = "a=candidate";
const std::string kCandidateName = "candidate";
const std::string kEndOfCandidates = "end-of-candidates";
const std::string kMidName = "mid";
const std::string kIceOptions = "ice-options";
const std::string kTrickle = "trickle";
const std::string kDcmap = "dcmap";
const std::string kLabelKey = "label";
const std::string kSubprotocolKey = "subprotocol";
const std::string kDigits = "0123456789";
constexpr int kMaxDataChannelId = 65534;
const char *const kPseudoPrefixes[] = {"m=", "a=mid", "a=ice-ufrag", "a=ice-pwd"};

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<SharedPtr<Sdp::IceCandidate>> Sdp::getIceCandidates() const {
    std::vector<SharedPtr<IceCandidate>> candidates;
    std::string mid;
    int mediaIndex = -1;
    for (const std::string &line : m_lines) {
        if (isMediaLine(line)) {
            std::string type = mediaTypeOf(line);
            std::vector<std::string> mids = getAllAttributeMatchesInSection(&type, kMidName);
            mid = type;
            if (!mids.empty()) {
                mid = mids.front();
                StringUtils::replaceSubString(mid, "mid:", "");
            }
            ++mediaIndex;
            continue;
        }
        if (startsWith(line, kCandidatePrefix) && !mid.empty()) {
            candidates.emplace_back(new IceCandidate(mid, mediaIndex, line));
        }
    }
    Logger::logInfo("getIceCandidates candidates size = " + std::to_string(candidates.size()), kTag);
    return candidates;
}

bool Sdp::addIceCandidate(SharedPtr<IceCandidate> candidate) {
    Logger::logInfo("addIceCandidate: mediaIndex = " + std::to_string(candidate->mediaIndex), kTag);
    int section = findMediaSection(candidate->mediaIndex);
    if (section < 0) {
        Logger::logWarn("addIceCandidate: media section not found for index - " +
                            std::to_string(candidate->mediaIndex),
                        kTag);
        return false;
    }
    setAttribute(section + 1, kMidName, &candidate->mid);
    if (!addLastAttribute(section + 1, candidate->candidate)) {
        Logger::logError("addIceCandidate: adding candidate attribute failed.", kTag);
        return false;
    }
    return true;
}

void Sdp::setEndOfCandidates() {
    std::vector<int> locations = getMediaDescriptionLocations();
    if (locations.empty()) {
        Logger::logWarn("setEndOfCandidates: no media section found", kTag);
        return;
    }
    for (auto position = locations.rbegin(); position != locations.rend(); ++position) {
        if (findAttribute(*position + 1, kCandidateName) < 0) {
            continue;
        }
        if (!addLastAttribute(*position + 1, kEndOfCandidates, nullptr)) {
            Logger::logError("setEndOfCandidates: adding end-of-candidate attribute failed.", kTag);
        }
    }
}

void Sdp::stripIceCandidates() {
    std::vector<std::string> kept;
    for (std::string &line : m_lines) {
        if (!startsWith(line, kCandidatePrefix)) {
            kept.push_back(std::move(line));
        }
    }
    m_lines = std::move(kept);
}

bool Sdp::isTrickleIceEnabled() const {
    for (const std::string &line : m_lines) {
        if (!isAttributeLine(line) || !StringUtils::equalsIgnoreCase(attributeName(line), kIceOptions)) {
            continue;
        }
        std::vector<std::string> pieces = StringUtils::split(line, ":");
        if (pieces.size() < 2) {
            continue;  // no option list
        }
        for (const std::string &option : StringUtils::split(pieces[1], " ")) {
            if (StringUtils::equalsIgnoreCase(option, kTrickle)) {
                Logger::logInfo("isTrickleIceEnabled: trickle enaled", kTag);
                return true;
            }
        }
    }
    Logger::logInfo("isTrickleIceEnabled: trickle disabled", kTag);
    return false;
}

void Sdp::stripIceTrickle() {
    for (std::string &line : m_lines) {
        if (!isAttributeLine(line) || !StringUtils::equalsIgnoreCase(attributeName(line), kIceOptions)) {
            continue;
        }
        size_t at = line.find(kTrickle);
        if (at != std::string::npos) {
            line.erase(at, kTrickle.size() + 1);
        }
    }
}

SharedPtr<Sdp> Sdp::getPseudoSdpForIceTrickling() const {
    Logger::logInfo("getPseudoSdpForIceTrickling", kTag);
    std::string text;
    for (const std::string &line : m_lines) {
        for (const char *prefix : kPseudoPrefixes) {
            if (startsWith(line, prefix)) {
                text += line + "\r\n";
                break;
            }
        }
    }
    return SharedPtr<Sdp>(new Sdp(text));
}

std::string Sdp::buildDataChannelMapParameters(const DataChannelProperties &channel) {
    std::vector<std::string> parameters;
    if (!channel.label.empty()) {
        parameters.push_back(kLabelKey + "=\"" + channel.label + "\"");
    }
    if (!channel.subprotocol.empty()) {
        parameters.push_back(kSubprotocolKey + "=\"" + channel.subprotocol + "\"");
    }
    std::string text = std::to_string(channel.id);
    if (!parameters.empty()) {
        text += " " + StringUtils::joinOn(parameters, ";");
    }
    return text;
}

void Sdp::setDataChannelMapParameters(const std::vector<DataChannelProperties> &channels) {
    Logger::logDebug("setDataChannelMapParameters", kTag);
    if (channels.empty()) {
        Logger::logInfo("activeDataChannels is empty", kTag);
        return;
    }
    int first = findFirstAttribute(&MEDIA_APPLICATION);
    if (first < 0) {
        Logger::logWarn("Media type " + MEDIA_APPLICATION + " not found", kTag);
        return;
    }
    for (const DataChannelProperties &channel : channels) {
        m_lines.insert(m_lines.begin() + first + 1, "a=" + kDcmap + ":" + buildDataChannelMapParameters(channel));
    }
}

std::vector<DataChannelProperties> Sdp::getActiveDataChannels() const {
    std::vector<DataChannelProperties> channels;
    std::vector<std::string> matches = getAllAttributeMatchesInSection(&MEDIA_APPLICATION, kDcmap);
    if (matches.empty()) {
        Logger::logWarn("dataChannelMapLines is empty", kTag);
        return channels;
    }
    for (const std::string &match : matches) {
        Logger::logDebug("SDP line: " + match, kTag);
        std::vector<std::string> fields = StringUtils::split(match, " ");
        std::vector<std::string> idPieces = fields.empty() ? fields : StringUtils::split(fields[0], ":");
        std::string id = idPieces.size() < 2 ? "" : idPieces[1];
        DataChannelProperties channel{0, "", ""};
        if (fields.size() < 2) {
            Logger::logWarn("SDP line only contains dcmap id", kTag);
        } else {
            for (const std::string &parameter : StringUtils::split(fields.back(), ";")) {
                std::vector<std::string> pieces = StringUtils::split(parameter, "=");
                std::string key = pieces.empty() ? "" : pieces[0];
                Logger::logDebug("SDP line param: " + key, kTag);
                std::string value = pieces.size() < 2 ? "" : StringUtils::extract(pieces[1], "\"", "\"");
                if (key == kLabelKey) {
                    channel.label = value;
                } else if (key == kSubprotocolKey) {
                    channel.subprotocol = value;
                } else {
                    Logger::logWarn("SDP line does not contain label or subprotocol. Param is: " + key, kTag);
                }
            }
        }
        if (id.empty() || id.find_first_not_of(kDigits) != std::string::npos) {
            Logger::logWarn("Parsing error for sdp line: a=dcmap with invalid id: " + id, kTag);
            continue;
        }
        // Long digit runs would overflow atoi: anything past six digits is
        // out of range anyway.
        if (id.size() > 6 || std::atoi(id.c_str()) > kMaxDataChannelId) {
            Logger::logWarn("Parsing error for sdp line: a=dcmap with invalid id range: " + id, kTag);
            continue;
        }
        channel.id = std::atoi(id.c_str());
        channels.push_back(channel);
    }
    return channels;
}

}  // namespace callCore
}  // namespace commsPackage

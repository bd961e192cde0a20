#include <cstdint>
#include <cstdlib>

#include "callcommon/Sdp.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCSCommon-Sdp";
const std::string kRtpmapPrefix = "a=rtpmap:";
const std::string kFmtpPrefix = "a=fmtp:";
const std::string kProfileKey = "profile-level-id=";
const std::string kConstrainedBaseline = "42e0";
const std::string kBaseline = "4200";
const std::string kMbpsKey = "max-mbps";
const std::string kH264 = "H264";
constexpr size_t kProfileLength = 4;
constexpr int32_t kMacroblockPixels = 256;
constexpr int32_t kKilo = 1000;

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Products as a 32-bit device computes them: wrapping, never undefined.
int32_t multiply32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The payload type of an rtpmap line naming the codec, or "".
std::string payloadTypeOf(const std::string &line, const std::string &codec) {
    if (!startsWith(line, kRtpmapPrefix)) {
        return "";
    }
    size_t at = line.find(codec + "/");
    if (at == std::string::npos || at < kRtpmapPrefix.size()) {
        return "";
    }
    return StringUtils::trim(line.substr(kRtpmapPrefix.size(), at - kRtpmapPrefix.size()));
}

bool isFormatLineOf(const std::string &line, const std::string &payloadType) {
    std::string prefix = kFmtpPrefix + payloadType;
    return startsWith(line, prefix) && line.size() > prefix.size();
}

}  // namespace

void Sdp::preferCodec(const std::string &codec, bool isAudio) {
    const std::string &type = isAudio ? MEDIA_AUDIO : MEDIA_VIDEO;
    int section = findMediaSection(&type);
    if (section < 0) {
        Logger::logWarn("No m=" + type + " line, so can't prefer " + codec, kTag);
        return;
    }
    std::vector<std::string> preferred;
    for (const std::string &line : m_lines) {
        std::string payloadType = payloadTypeOf(line, codec);
        if (!payloadType.empty()) {
            preferred.push_back(payloadType);
        }
    }
    if (preferred.empty()) {
        Logger::logWarn("No rtpmap for " + codec, kTag);
        return;
    }
    std::string &mediaLine = m_lines[static_cast<size_t>(section)];
    std::vector<std::string> fields = StringUtils::split(mediaLine, " ");
    if (fields.size() < 3) {
        Logger::logError("Wrong SDP media description format: " + mediaLine, kTag);
        return;
    }
    std::vector<std::string> rest;
    for (size_t i = 3; i < fields.size(); ++i) {
        bool isPreferred = false;
        for (const std::string &payloadType : preferred) {
            isPreferred = isPreferred || fields[i] == payloadType;
        }
        if (!isPreferred) {
            rest.push_back(fields[i]);
        }
    }
    std::vector<std::string> head(fields.begin(), fields.begin() + 3);
    mediaLine = StringUtils::joinOn(head, " ") + " " + StringUtils::joinOn(preferred, " ") + " " +
                StringUtils::joinOn(rest, " ");
    Logger::logInfo("Change media description: " + mediaLine, kTag);
}

void Sdp::fixH264CBP() {
    Logger::logDebug("fixH264CBP", kTag);
    int section = findMediaSection(&MEDIA_VIDEO);
    if (section < 0) {
        Logger::logWarn("No m=" + MEDIA_VIDEO + " line, can not append vedio constraints", kTag);
        return;
    }
    for (size_t i = static_cast<size_t>(section); i < m_lines.size(); ++i) {
        std::string &line = m_lines[i];
        size_t key = line.find(kProfileKey);
        if (!startsWith(line, kFmtpPrefix) || key == std::string::npos) {
            continue;
        }
        size_t profile = key + kProfileKey.size();
        if (StringUtils::trim(line.substr(profile, kProfileLength)) != kConstrainedBaseline) {
            continue;
        }
        line.replace(profile, kProfileLength, kBaseline);
        Logger::logDebug("Update SDP line: " + line, kTag);
    }
}

void Sdp::appendVideoConstraints(int width, int height, int frameRate) {
    int section = findMediaSection(&MEDIA_VIDEO);
    if (section < 0) {
        Logger::logWarn("No m=" + MEDIA_VIDEO + " line, can not append vedio constraints", kTag);
        return;
    }
    int32_t macroblocks = multiply32(multiply32(frameRate, height), width) / kMacroblockPixels;
    std::string parameter = kMbpsKey + "=" + std::to_string(macroblocks);
    for (size_t i = static_cast<size_t>(section); i < m_lines.size(); ++i) {
        std::string payloadType = payloadTypeOf(m_lines[i], kH264);
        if (payloadType.empty()) {
            continue;
        }
        size_t format = i + 1;
        while (format < m_lines.size() && !isFormatLineOf(m_lines[format], payloadType)) {
            ++format;
        }
        if (format < m_lines.size()) {
            Logger::logInfo("Found fmtp line for codec: " + kH264 + " in media section: " + m_lines[format], kTag);
            m_lines[format] += ";" + parameter;
            Logger::logDebug("Update SDP line: " + m_lines[format], kTag);
            continue;
        }
        std::string added = kFmtpPrefix + payloadType + " " + parameter;
        m_lines.insert(m_lines.begin() + static_cast<long>(i) + 1, added);
        Logger::logDebug("Add SDP line: " + added, kTag);
    }
}

void Sdp::setBitrate(const std::string &codec, bool keepValue, const std::string &parameterName, int value) {
    int32_t rate = keepValue ? value : multiply32(kKilo, value);
    size_t rtpmap = 0;
    std::string payloadType;
    for (; rtpmap < m_lines.size() && payloadType.empty(); ++rtpmap) {
        payloadType = payloadTypeOf(m_lines[rtpmap], codec);
    }
    if (payloadType.empty()) {
        Logger::logWarn("No rtpmap for " + codec + " codec", kTag);
        return;
    }
    --rtpmap;  // the loop stepped past the match
    std::string prefix = kFmtpPrefix + payloadType;
    for (std::string &line : m_lines) {
        if (!isFormatLineOf(line, payloadType)) {
            continue;
        }
        Logger::logInfo("SDP line: " + line, kTag);
        std::vector<std::string> parameters = StringUtils::split(line.substr(prefix.size()), ";");
        for (std::string &parameter : parameters) {
            parameter = StringUtils::trim(parameter);
        }
        bool replaced = false;
        for (std::string &parameter : parameters) {
            if (!startsWith(parameter, parameterName)) {
                continue;
            }
            std::vector<std::string> pieces = StringUtils::split(parameter, "=");
            if (pieces.size() >= 2) {
                long existing = std::strtol(pieces[1].c_str(), nullptr, 0);
                if (existing < rate) {
                    rate = static_cast<int32_t>(existing < INT32_MIN ? INT32_MIN : existing);
                }
            }
            parameter = parameterName + "=" + std::to_string(rate);
            replaced = true;
            break;
        }
        if (replaced) {
            line = prefix + " " + StringUtils::joinOn(parameters, ";");
        } else {
            line += "; " + parameterName + "=" + std::to_string(rate);
        }
        Logger::logInfo("Updated SDP line: " + line, kTag);
        return;
    }
    std::string added = prefix + " " + parameterName + "=" + std::to_string(rate);
    m_lines.insert(m_lines.begin() + static_cast<long>(rtpmap) + 1, added);
    Logger::logInfo("Add SDP line: " + added, kTag);
}

}  // namespace callCore
}  // namespace commsPackage

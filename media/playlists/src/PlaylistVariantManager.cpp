#include "media/playlists/PlaylistVariantManager.h"

#include <algorithm>
#include <sstream>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "PlaylistVariantManager";
constexpr double kHeadroom = 0.9;  // a variant must fit in 90 % of the bandwidth
const char *const kMultichannelCodecs[] = {"ec-3", "eac3", "ac-3", "mha1"};
constexpr size_t kCodecPrefixLength = 4;
}  // namespace

std::ostream &operator<<(std::ostream &out, const VariantInfo &info) {
    if (!info.isValid()) return out << "invalidVariantInfo";
    return out << "{index:" << info.index << ",bitrate:" << info.bitrate << ",samplingRate:" << info.samplingRate
               << ",codecs:" << info.codecs << "}";
}

std::string toString(const VariantInfo &info) {
    std::ostringstream out;
    out << info;
    return out.str();
}

bool PlaylistVariantComparator::operator()(const PlaylistVariant &a, const PlaylistVariant &b) const {
    const VariantInfo &x = a.info;
    const VariantInfo &y = b.info;
    const bool xPriority = x.selectionPriority != -1;
    const bool yPriority = y.selectionPriority != -1;
    if (xPriority != yPriority) return xPriority;
    if (xPriority) {
        if (x.selectionPriority != y.selectionPriority) return x.selectionPriority > y.selectionPriority;
        const bool xRanking = x.qualityRanking != -1;
        const bool yRanking = y.qualityRanking != -1;
        if (xRanking != yRanking) return xRanking;
        if (xRanking && x.qualityRanking != y.qualityRanking) return x.qualityRanking < y.qualityRanking;
    }
    return x.bitrate > y.bitrate;
}

PlaylistVariantManager::PlaylistVariantManager(const Common::MediaConfig &config) : mConfig(config) {}

void PlaylistVariantManager::addVariant(const PlaylistVariant &variant) {
    mVariants.push_back(variant);
    Common::log(Common::LOG_INFO, LogEntry(kTag, "addVariant")
                                      .add("id", mConfig.id)
                                      .add("info", toString(variant.info))
                                      .add("numVariants", mVariants.size()));
}

void PlaylistVariantManager::removeVariant(const PlaylistVariant &variant) {
    mVariants.erase(std::remove_if(mVariants.begin(), mVariants.end(),
                                   [&](const PlaylistVariant &v) { return v.info.index == variant.info.index; }),
                    mVariants.end());
}

void PlaylistVariantManager::updateVariant(const PlaylistVariant &variant, std::vector<PlaylistEntry> entries) {
    for (auto &v : mVariants) {
        if (v.info.index == variant.info.index) {
            v.entries = std::move(entries);
            return;
        }
    }
    Common::log(Common::LOG_WARN, LogEntry(kTag, "updateVariant").add("id", mConfig.id).add("reason", "variantNotFound"));
}

void PlaylistVariantManager::sortVariantsByBitrate() {
    if (mVariants.size() == mSortedCount) return;
    mSortedCount = mVariants.size();
    std::stable_sort(mVariants.begin(), mVariants.end(), PlaylistVariantComparator());
}

bool PlaylistVariantManager::passesFilter(const PlaylistVariant &variant, bool sameFormat) const {
    const VariantInfo &info = variant.info;
    const bool formatMatches = !sameFormat || mCurrentVariant.codecs.empty() ||
                               (info.codecs == mCurrentVariant.codecs && info.samplingRate == mCurrentVariant.samplingRate);
    return formatMatches && isCodecAllowed(info.codecs) && isSamplingRateAllowed(info.samplingRate);
}

PlaylistVariant PlaylistVariantManager::getVariantForAvailableBitrate(long availableBitrate, bool sameFormat) {
    const char *const event = "getVariantForAvailableBitrate";
    if (mVariants.empty()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("id", mConfig.id).add("reason", "emptyVariants"));
        return PlaylistVariant();
    }
    sortVariantsByBitrate();
    std::vector<const PlaylistVariant *> passed;
    for (const auto &v : mVariants) {
        if (passesFilter(v, sameFormat)) passed.push_back(&v);
    }
    if (passed.empty()) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, event).add("id", mConfig.id).add("reason", "filteredVariantsAreEmpty"));
        return PlaylistVariant();
    }
    const PlaylistVariant *result = passed.back();
    const double limit = kHeadroom * static_cast<double>(availableBitrate);
    for (const auto *v : passed) {
        if (static_cast<double>(v->info.bitrate) < limit) {
            result = v;
            break;
        }
    }
    const char *reason = "gotBitrate";
    if (passed.size() == 1) reason = "onlyOneVariant";
    else if (result->info.bitrate == passed.back()->info.bitrate) reason = "lowestBitrateAvailable";
    else if (result->info.bitrate == passed.front()->info.bitrate) reason = "highestAvailableBitrate";
    Common::log(Common::LOG_INFO, LogEntry(kTag, event)
                                      .add("id", mConfig.id)
                                      .add("reason", reason)
                                      .add("availableBitrate", availableBitrate)
                                      .add("sameFormat", sameFormat ? 1 : 0)
                                      .add("variantInfo", toString(result->info))
                                      .add("filteredVariants", passed.size())
                                      .add("totalVariants", mVariants.size()));
    return *result;
}

PlaylistVariant PlaylistVariantManager::getVariantFromBitrate(long bitrate) const {
    for (const auto &v : mVariants) {
        if (v.info.bitrate == bitrate) return v;
    }
    return PlaylistVariant();
}

std::pair<long, long> PlaylistVariantManager::getPlayableBitrates() {
    if (mVariants.empty()) return {0, 0};
    sortVariantsByBitrate();
    return {mVariants.back().info.bitrate, mVariants.front().info.bitrate};
}

std::vector<VariantInfo> PlaylistVariantManager::getAvailableBitrates() const {
    std::vector<VariantInfo> infos;
    for (const auto &v : mVariants) infos.push_back(v.info);
    return infos;
}

bool PlaylistVariantManager::isCodecAllowed(const std::string &codecs) const {
    for (const auto &banned : mNonAllowedCodecs) {
        if (codecs.find(banned) != std::string::npos) return false;
    }
    return true;
}

bool PlaylistVariantManager::isSamplingRateAllowed(long rate) const {
    return rate == -1 || mAllowedSamplingRatesHz.empty() || mAllowedSamplingRatesHz.count(rate) > 0;
}

bool PlaylistVariantManager::is3DPlayback() const {
    const std::string codecs = Common::StringUtil::toLowerCase(mCurrentVariant.codecs);
    if (codecs.size() < kCodecPrefixLength) return false;
    for (const char *prefix : kMultichannelCodecs) {
        if (codecs.compare(0, kCodecPrefixLength, prefix) == 0) return true;
    }
    return false;
}

}  // namespace Sourcer
}  // namespace Media

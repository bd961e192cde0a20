#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "oxad/splitbench/Logger.h"
#include "oxad/splitbench/SplitbenchTypes.h"

namespace OxadSplitbench {

Logger::Callback Logger::sLogInfo;
Logger::Callback Logger::sLogWarn;
Logger::Callback Logger::sLogError;
Logger::Callback Logger::sLogDebug;
bool Logger::sCallbackSet = false;

namespace {
constexpr size_t kLogBufferSize = 300;

std::mutex clockMutex;
CacheClock::Now clockInPlace;
}  // namespace

CacheClock::TimePoint CacheClock::now() {
    Now now;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        now = clockInPlace;
    }
    return now ? now() : std::chrono::system_clock::now();
}

void CacheClock::set(Now now) {
    std::lock_guard<std::mutex> lock(clockMutex);
    clockInPlace = std::move(now);
}

void Logger::setCallbacks(Callback info, Callback warn, Callback error, Callback debug) {
    sLogInfo = std::move(info);
    sLogWarn = std::move(warn);
    sLogError = std::move(error);
    sLogDebug = std::move(debug);
    sCallbackSet = true;
}

void Logger::resetCallbacks() {
    sLogInfo = nullptr;
    sLogWarn = nullptr;
    sLogError = nullptr;
    sLogDebug = nullptr;
    sCallbackSet = false;
}

bool Logger::isCallbackSet() { return sCallbackSet; }

void Logger::log(int level, const char *format, ...) {
    const Callback *callback = nullptr;
    switch (level) {
        case Info:
            callback = &sLogInfo;
            break;
        case Debug:
            callback = &sLogDebug;
            break;
        case Warn:
            callback = &sLogWarn;
            break;
        case Error:
            callback = &sLogError;
            break;
        default:
            return;
    }
    if (!*callback) return;
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    (*callback)(buffer);
}

SplitbenchClientAttributes::SplitbenchClientAttributes(const std::string &clientId, const std::string &appName,
                                                       const std::string &appVersion, const std::string &osVersion)
    : mClientId(clientId), mAppVersion(appVersion), mAppName(appName), mOSVersion(osVersion) {}

void SplitbenchClientAttributes::addSplitbench(const std::string &name, const std::string &treatment, bool locked) {
    auto it = mSplitbenchs.find(name);
    if (it != mSplitbenchs.end()) {
        SPLITBENCH_LOG(Warn,
                       "OxadSplitbench.SplitbenchClientAttributes:addSplitbench:splitbench %s already added as (%s, %s) "
                       "-- will be overwritten",
                       name.c_str(), it->second.treatment.c_str(), it->second.status == kLocked ? "locked" : "normal");
    }
    mSplitbenchs[name] = TreatmentAndStatus{treatment, locked ? kLocked : kNormal};
}

int SplitbenchClientAttributes::getSplitbenchStatusAndTreatment(const std::string &name,
                                                                std::string *treatment) const {
    if (!treatment) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.SplitbenchClientAttributes:getSplitbenchStatusAndTreatment:treatment can't be "
                       "NULL");
        return kUnknown;
    }
    auto it = mSplitbenchs.find(name);
    if (it == mSplitbenchs.end()) {
        treatment->clear();
        return kUnknown;
    }
    *treatment = it->second.treatment;
    return it->second.status;
}

CustomerSessionInfo::CustomerSessionInfo(const std::string &directedId, const std::string &sessionId,
                                         const std::string &marketplaceId)
    : mDirectedId(directedId), mSessionId(sessionId), mMarketplaceId(marketplaceId) {}

std::string CustomerSessionInfo::toString() const {
    return "DirectedId:" + mDirectedId + "; SessionId:" + mSessionId + "; MarketplaceId:" + mMarketplaceId;
}

std::string CustomerSessionInfo::changeToString(const CustomerSessionInfo &other) const {
    std::string out;
    auto add = [&out](const char *field, const std::string &from, const std::string &to) {
        if (from != to) out += std::string(field) + " changed from " + from + " to " + to + ". ";
    };
    add("DirectedId", mDirectedId, other.mDirectedId);
    add("SessionId", mSessionId, other.mSessionId);
    add("MarketplaceId", mMarketplaceId, other.mMarketplaceId);
    return out;
}

bool CustomerSessionInfo::operator==(const CustomerSessionInfo &other) const {
    return mSessionId == other.mSessionId && mDirectedId == other.mDirectedId &&
           mMarketplaceId == other.mMarketplaceId;
}

TreatmentAssignment::TreatmentAssignment()
    : mMayTrigger(false), mSource(0), mSuggestedTtl(0), mCreatedTime(), mSuggestedExpireTime() {}

TreatmentAssignment::TreatmentAssignment(const std::string &splitbench, const std::string &treatment,
                                         const std::string &allocationVersion, bool mayTrigger, int source,
                                         int suggestedTtlSeconds)
    : mSplitbench(splitbench),
      mTreatment(treatment),
      mAllocationVersion(allocationVersion),
      mMayTrigger(mayTrigger),
      mSource(source),
      mSuggestedTtl(suggestedTtlSeconds < 1 ? 0 : suggestedTtlSeconds),
      mCreatedTime(CacheClock::now()),
      mSuggestedExpireTime(mCreatedTime + std::chrono::seconds(mSuggestedTtl)) {}

std::string TreatmentAssignment::getSourceInString() const {
    switch (mSource) {
        case AllocatedByServer:
            return "Allocated by server";
        case OverriddenByServer:
            return "Overriden by server";
        case StoppedSplitbench:
            return "Stopped splitbench";
        case InvalidSplitbench:
            return "Invalid splitbench";
        case DefaultStopped:
            return "Default, as splitbench stopped";
        case DefaultInvalid:
            return "Default, as splitbench invalid";
        case DefaultInitial:
            return "Default, as initial value";
        case DefaultNetworkFailure:
            return "Default, as network request failed and no cache";
        case DefaultOtherFailure:
            return "Default, as user's input or library code fail";
        case LocallyLocked:
            return "Locally locked";
        default:
            return "ERROR, should not reach here!";
    }
}

SplitbenchRuntimeConfiguration::SplitbenchRuntimeConfiguration(int endpointType, int maxHttpRetries,
                                                               long httpRequestTimeoutSeconds)
    : mEndpointType(endpointType),
      mMaxHttpRetries(maxHttpRetries < 1 ? 0 : maxHttpRetries),
      mHttpRequestTimeout(httpRequestTimeoutSeconds < 1 ? 0 : httpRequestTimeoutSeconds) {}

void SplitbenchRuntimeConfiguration::setCachePolicy(int policy, int ttlSeconds) {
    mCachePolicy = policy;
    mTtlSetByUser = ttlSeconds < 0 ? 0 : ttlSeconds;
}

void SplitbenchRuntimeConfiguration::setLoggerCallbacks(std::function<void(const char *)> info,
                                                        std::function<void(const char *)> warn,
                                                        std::function<void(const char *)> error,
                                                        std::function<void(const char *)> debug) {
    Logger::setCallbacks(std::move(info), std::move(warn), std::move(error), std::move(debug));
}

}  // namespace OxadSplitbench

// Records of the experiment client: what the client is, the customer
// session, one treatment assignment, the runtime configuration.
#ifndef OXADSPLITBENCH_TYPES_H
#define OXADSPLITBENCH_TYPES_H

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "oxaengine_export.h"

namespace OxadSplitbench {

// The clock the cache's lifetimes count on: when an assignment was made and
// whether it is stale. The system clock, unless a test puts its own in place
// (for the process, before the clients it is meant for).
class OXA_EXPORT CacheClock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Now = std::function<TimePoint()>;
    static TimePoint now();
    // An empty function puts the system clock back.
    static void set(Now now);
};

class OXA_EXPORT SplitbenchClientAttributes {
public:
    struct TreatmentAndStatus {
        std::string treatment;
        int status;  // 0 locked, 1 normal
    };
    static constexpr int kLocked = 0;
    static constexpr int kNormal = 1;
    static constexpr int kUnknown = 2;

    SplitbenchClientAttributes(const std::string &clientId, const std::string &appName, const std::string &appVersion,
                               const std::string &osVersion);

    void addSplitbench(const std::string &name, const std::string &treatment, bool locked);
    // 0 locked, 1 normal, 2 not known (treatment emptied) or null pointer.
    int getSplitbenchStatusAndTreatment(const std::string &name, std::string *treatment) const;

    const std::map<std::string, TreatmentAndStatus> &getSplitbenchs() const { return mSplitbenchs; }
    const std::string &getClientId() const { return mClientId; }
    const std::string &getAppVersion() const { return mAppVersion; }
    const std::string &getAppName() const { return mAppName; }
    const std::string &getOSVersion() const { return mOSVersion; }
    static std::string getOSName() { return "PAL-OS"; }

private:
    std::map<std::string, TreatmentAndStatus> mSplitbenchs;
    std::string mClientId;
    std::string mAppVersion;
    std::string mAppName;
    std::string mOSVersion;
};

class OXA_EXPORT CustomerSessionInfo {
public:
    CustomerSessionInfo(const std::string &directedId, const std::string &sessionId, const std::string &marketplaceId);

    const std::string &getDirectedId() const { return mDirectedId; }
    const std::string &getSessionId() const { return mSessionId; }
    const std::string &getMarketplaceId() const { return mMarketplaceId; }
    void setSessionId(const std::string &sessionId) { mSessionId = sessionId; }
    std::string toString() const;
    // What differs from `other`, field by field; empty when nothing does.
    std::string changeToString(const CustomerSessionInfo &other) const;
    bool operator==(const CustomerSessionInfo &other) const;
    bool operator!=(const CustomerSessionInfo &other) const { return !(*this == other); }

private:
    std::string mDirectedId;
    std::string mSessionId;
    std::string mMarketplaceId;
};

class OXA_EXPORT TreatmentAssignment {
public:
    enum TreatmentSource {
        AllocatedByServer = 1,
        OverriddenByServer = 2,
        StoppedSplitbench = 3,
        InvalidSplitbench = 4,
        DefaultStopped = 10,
        DefaultInvalid = 11,
        DefaultInitial = 12,
        DefaultNetworkFailure = 13,
        DefaultOtherFailure = 14,
        LocallyLocked = 20,
        NotAdded = 30,
    };
    using TimePoint = std::chrono::system_clock::time_point;

    TreatmentAssignment();
    TreatmentAssignment(const std::string &splitbench, const std::string &treatment,
                        const std::string &allocationVersion, bool mayTrigger, int source, int suggestedTtlSeconds);

    const std::string &getSplitbench() const { return mSplitbench; }
    const std::string &getTreatment() const { return mTreatment; }
    void setTreatment(const std::string &treatment) { mTreatment = treatment; }
    const std::string &getAllocationVersion() const { return mAllocationVersion; }
    bool getMayTrigger() const { return mMayTrigger; }
    int getSource() const { return mSource; }
    void setSource(int source) { mSource = source; }
    std::string getSourceInString() const;
    int getSuggestedTtl() const { return mSuggestedTtl; }
    TimePoint getCreatedTime() const { return mCreatedTime; }
    TimePoint getSuggestedExpireTime() const { return mSuggestedExpireTime; }

private:
    std::string mSplitbench;
    std::string mTreatment;
    std::string mAllocationVersion;
    bool mMayTrigger;
    int mSource;
    int mSuggestedTtl;
    TimePoint mCreatedTime;
    TimePoint mSuggestedExpireTime;
};

enum EndpointType { kEndpoint0 = 0, kEndpoint1 = 1 };
enum CacheExpirationPolicy { kSuggestedExpiry = 0, kUserTtl = 1 };

class OXA_EXPORT SplitbenchRuntimeConfiguration {
public:
    SplitbenchRuntimeConfiguration(int endpointType, int maxHttpRetries, long httpRequestTimeoutSeconds);

    int getEndpointType() const { return mEndpointType; }
    int getMaxHttpRetries() const { return mMaxHttpRetries; }
    long getHttpRequestTimeout() const { return mHttpRequestTimeout; }
    int getTtlSetByUser() const { return mTtlSetByUser; }
    int getCacheExpirationPolicy() const { return mCachePolicy; }
    void setCachePolicy(int policy, int ttlSeconds);
    static void setLoggerCallbacks(std::function<void(const char *)> info, std::function<void(const char *)> warn,
                                   std::function<void(const char *)> error,
                                   std::function<void(const char *)> debug);

private:
    int mEndpointType;
    int mMaxHttpRetries;
    long mHttpRequestTimeout;
    int mTtlSetByUser = 0;
    int mCachePolicy = kSuggestedExpiry;
};

using TreatmentMap = std::map<std::string, TreatmentAssignment>;

}  // namespace OxadSplitbench

#endif

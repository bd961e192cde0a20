/* The software-update capability's vocabulary: the update states, the
 * attributes that identify an update image, the capability's state with
 * its time of sample, the package name and the bus schema. */
#ifndef TRAITKIT_OTA_CAPABILITY_H
#define TRAITKIT_OTA_CAPABILITY_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "traitkit/CapClock.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT OtaCapability {
public:
    class TRAITKIT_EXPORT OtaState {
    public:
        enum State : int32_t {
            UNKNOWN = 0,
            NORMAL,
            DOWNLOAD_READY,
            DOWNLOAD_IN_PROGRESS,
            DOWNLOAD_PAUSED,
            DOWNLOAD_COMPLETE,
            WAITING_TO_UPGRADE,
            COUNT_DOWN,
            WAIT_FOR_MORE,
        };
        OtaState(State state = UNKNOWN) : mState(state) {}  // NOLINT: a State is an OtaState
        State getState() const { return mState; }
        // The number of values, UNKNOWN included.
        static int getSize() { return 9; }
        bool operator==(const OtaState& other) const { return mState == other.mState; }
        bool operator!=(const OtaState& other) const { return !(*this == other); }
        // A value outside the table is "UNKNOWN".
        std::string toString() const;

    private:
        State mState;
    };

    struct UpdateAttributeParams {
        static constexpr const char* kVid = "vid";
        static constexpr const char* kPid = "pid";
        static constexpr const char* kVer = "ver";
        static constexpr const char* kHwVer = "hw_ver";
        static constexpr const char* kExtra = "extra";
    };

    class TRAITKIT_EXPORT UpdateAttributes {
    public:
        // The five keys, in their order.
        static const char* const kKeys[5];

        // The field of `key`; "error" for any other key.
        const std::string& getAttribute(const std::string& key) const;
        // False, and nothing changed, for a key not among the five.
        bool setAttribute(const std::string& key, const std::string& value);
        // The five keyed fields; the fallback is not compared.
        bool operator==(const UpdateAttributes& other) const;
        bool operator!=(const UpdateAttributes& other) const { return !(*this == other); }

        std::string vid;
        std::string pid;
        std::string ver;
        std::string hw_ver;  // NOLINT: named as its key
        std::string extra;
        std::string unknownValue = "error";

    private:
        std::string* field(const std::string& key);
    };

    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        static constexpr const char* kOtaState = "otaState";
        static constexpr const char* kOtaStatePrevious = "otaStatePrevious";
        static constexpr const char* kUpdateAttributes = "updateAttributes";
        static constexpr const char* kTimeOfSample = "timeOfSample";

        // UNKNOWN twice, default attributes, sampled now.
        State();
        // The copy's value flag is set, not copied.
        State(const State& other);
        State& operator=(const State& other) = default;
        ~State() override;

        // Both states, the time of sample to the microsecond and the five
        // keyed attributes.
        bool operator==(const State& other) const;
        bool operator!=(const State& other) const { return !(*this == other); }

        // Copies the keyed attributes that differ; true when one did.
        bool setUpdateAttributes(const UpdateAttributes& given);
        void clearUpdateAttributes();
        const UpdateAttributes& getUpdateAttributes() const { return updateAttributes; }
        UpdateAttributes& getUpdateAttributes() { return updateAttributes; }
        // A blank table of the five keys (nothing read from the state).
        static std::unordered_map<std::string, std::string> getUpdateAttributesMap();
        std::string toString() const;

        CapTimePoint timeOfSample;
        OtaState otaState;
        OtaState otaStatePrevious;
        UpdateAttributes updateAttributes;
    };

    struct Action {
        static constexpr const char* kNotifyUpdate = "notifyUpdate";
        static constexpr const char* kStartDownload = "startDownload";
        static constexpr const char* kResumeDownload = "resumeDownload";
        static constexpr const char* kPauseDownload = "pauseDownload";
        static constexpr const char* kConfigUpdate = "configUpdate";
        static constexpr const char* kCancelUpdate = "cancelUpdate";
        static constexpr const char* kReportState = "ReportState";
    };
    struct Parameter {
        static constexpr const char* kImageId = "imageId";
        static constexpr const char* kUpdateAttributes = "updateAttributes";
        static constexpr const char* kMatchAttributes = "matchAttributes";
        static constexpr const char* kImageUri = "imageUri";
        static constexpr const char* kInstallDelay = "installDelay";
    };

    static Schema getSchema();

    State& getState() { return mState; }
    const State& getState() const { return mState; }
    void setPackageName(const std::string& name) { mPackageName = name; }
    std::string getPackageName() const { return mPackageName; }

private:
    State mState;
    std::string mPackageName;
};

}  // namespace smarthome

#endif

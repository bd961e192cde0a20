// The service's own configuration file ("asp.cfg"): the audio hardware, the
// signal ports of every pipeline type and the echo-reference settings, read
// once per process into one record.
#ifndef VOXDSP_ASP_ASP_CONFIG_H
#define VOXDSP_ASP_ASP_CONFIG_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "voxdsp/asp/asp_types.h"
#include "voxdsp_export.h"

namespace Json {
class Value;
}

namespace asp {

// Calibration settings of one transducer kind: an on/off flag, an optional file path and an
// optional default value, whose type is an integer for microphones and a float for speakers.
template <typename Default>
class Calibration {
public:
    bool enable() const { return enable_; }
    bool hasPath() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // Any negative value means that no default was given, while 0 is a real default: the initial
    // -1 gives false and 0 gives true.
    bool hasDefaultVal() const { return defaultVal_ >= 0; }
    Default defaultVal() const { return defaultVal_; }

    bool enable_ = false;
    std::string path_;
    Default defaultVal_ = static_cast<Default>(-1);
};
using MicCalibration = Calibration<int32_t>;
using SpeakerCalibration = Calibration<float>;

// Count, sample rate and optional calibration of the microphones or the speakers. The owned
// pointer makes a group movable but not copyable, and HwDef with it.
template <typename Cal>
class TransducerGroup {
public:
    uint32_t num() const { return num_; }
    uint32_t sampleRate() const { return sampleRate_; }
    bool hasCalibration() const { return calibration_ != nullptr; }
    // Dereferences the pointer unchecked, so call hasCalibration() first.
    const Cal &calibration() const { return *calibration_; }

    uint32_t num_ = 0;
    uint32_t sampleRate_ = 0;
    std::unique_ptr<Cal> calibration_;
};

class VOXDSP_API HwDef {
public:
    const std::string &name() const { return name_; }
    const TransducerGroup<MicCalibration> &mics() const { return mics_; }
    const TransducerGroup<SpeakerCalibration> &speakers() const { return speakers_; }

    std::string name_;
    TransducerGroup<MicCalibration> mics_;
    TransducerGroup<SpeakerCalibration> speakers_;
};

// Format of one signal port. Zero rate, zero channels and the invalid format mark a port whose
// fields have not been filled in.
class SignalConfig {
public:
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t channelCount() const { return channelCount_; }
    asp_audio_format_t format() const { return format_; }

    uint32_t sampleRate_ = 0;
    uint32_t channelCount_ = 0;
    asp_audio_format_t format_ = ASP_AUDIO_FORMAT_INVALID;
};

// Settings of one pipeline type. Each of the three ports may be absent, which is held as a null
// pointer; input(), reference() and output() dereference it unchecked, so ask the matching has
// method first.
class PipelineConfig {
public:
    bool passthrough() const { return passthrough_; }
    uint32_t frameLength() const { return frameLength_; }
    bool hasInput() const { return input_ != nullptr; }
    const SignalConfig &input() const { return *input_; }
    bool hasReference() const { return reference_ != nullptr; }
    const SignalConfig &reference() const { return *reference_; }
    bool hasOutput() const { return output_ != nullptr; }
    const SignalConfig &output() const { return *output_; }

    bool passthrough_ = false;
    uint32_t frameLength_ = 0;
    std::unique_ptr<SignalConfig> input_;
    std::unique_ptr<SignalConfig> reference_;
    std::unique_ptr<SignalConfig> output_;
};

enum ErbMatchingType : int32_t { ERB_MATCHING_NONE = 0, ERB_MATCHING_CORVANE = 1, ERB_MATCHING_EXTERNAL = 2 };

class ErbSettings {
public:
    ErbMatchingType matchingType() const { return matchingType_; }
    bool secondarySync() const { return secondarySync_; }

    // Without settings from the file, matching is off while secondary sync is on.
    ErbMatchingType matchingType_ = ERB_MATCHING_NONE;
    bool secondarySync_ = true;
};

// Owns the whole parsed record; the references it hands out live as long as it does. hwDef() and
// erbSettings() have no matching has method, so both pointers must be set before a record is given
// to readers.
class VOXDSP_API Config {
public:
    const HwDef &hwDef() const { return *hwDef_; }
    bool hasPipeline(asp_pipeline_type_t type) const { return pipelines_.count(type) != 0; }
    // A type without an entry makes at() throw std::out_of_range, so check hasPipeline() first.
    // That check looks at the key only, which means a stored pointer must never be null.
    const PipelineConfig &pipeline(asp_pipeline_type_t type) const { return *pipelines_.at(type); }
    const ErbSettings &erbSettings() const { return *erbSettings_; }

    std::unique_ptr<HwDef> hwDef_;
    std::map<int32_t, std::unique_ptr<PipelineConfig>> pipelines_;
    std::unique_ptr<ErbSettings> erbSettings_;
};

// Loads the file once; every later load fails and keeps the first record.
// The process uses `AspConfig::instance()`; tests may hold their own.
class VOXDSP_API AspConfig {
public:
    static AspConfig &instance();

    bool loadConfig(const std::string &path);
    // The record stays owned by this object, so the caller must not delete it or keep the pointer
    // beyond the object's life.
    const Config *getConfig();

private:
    std::mutex mutex_;
    std::unique_ptr<Config> config_;
};

// Parses one document (already read) into `config`; false after logging the
// failing step. Exposed for the fuzzer.
VOXDSP_API bool parseAspConfigText(const std::string &text, Config *config);

}  // namespace asp

#endif

// Reading "asp.cfg" with jsoncpp (comments allowed). A key holding a value of
// the wrong kind is reported like a missing key, so no accessor of jsoncpp
// can throw on a malformed file.
#include "voxdsp/asp/asp_config.h"

#include <android/log.h>
#include <json/json.h>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "../utils/json_reader.h"

namespace asp {
namespace {

constexpr const char *kTag = "ASP/Configuration";

#define CFG_ERR(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

const std::set<uint32_t> &supportedRates() {
    static const std::set<uint32_t> rates{2000, 8000, 16000, 44100, 48000, 96000};
    return rates;
}

const std::map<std::string, asp_audio_format_t> &formatNames() {
    static const std::map<std::string, asp_audio_format_t> names{
        {"pcm16", ASP_AUDIO_FORMAT_PCM_16_BIT},      {"pcm8", ASP_AUDIO_FORMAT_PCM_8_BIT},
        {"pcm32", ASP_AUDIO_FORMAT_PCM_32_BIT},      {"pcm8.24", ASP_AUDIO_FORMAT_PCM_8_24_BIT},
        {"pcmfloat", ASP_AUDIO_FORMAT_PCM_FLOAT},    {"pcm24", ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED}};
    return names;
}

const std::map<std::string, ErbMatchingType> &matchingNames() {
    static const std::map<std::string, ErbMatchingType> names{
        {"none", ERB_MATCHING_NONE}, {"corvane", ERB_MATCHING_CORVANE}, {"external", ERB_MATCHING_EXTERNAL}};
    return names;
}

// Pipeline sections in the order they are read.
const std::pair<const char *, asp_pipeline_type_t> kPipelineNames[] = {
    {"Speaker", ASP_PIPELINE_SPEAKER},       {"ASR", ASP_PIPELINE_ASR},
    {"Voice", ASP_PIPELINE_VOICE},           {"A2DP", ASP_PIPELINE_A2DP},
    {"SwwRef", ASP_PIPELINE_SWWREF},         {"Line in", ASP_PIPELINE_LINEIN},
    {"Tap Detect", ASP_PIPELINE_TAP_DETECT}, {"Line out", ASP_PIPELINE_LINEOUT},
    {"Mic", ASP_PIPELINE_MIC},               {"Room Adaptation", ASP_PIPELINE_ROOM_ADAPTATION},
    {"TQX SSL", ASP_PIPELINE_TQX_SSL},       {"USPD Baseband", ASP_PIPELINE_USPD_BASEBAND},
    {"Hdmi", ASP_PIPELINE_HDMI}};

// A member of an object, or null when absent or the parent is no object.
const Json::Value &member(const Json::Value &parent, const char *key) {
    static const Json::Value null;
    if (!parent.isObject()) return null;
    const Json::Value *found = parent.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : null;
}

bool readUInt(const Json::Value &parent, const char *key, uint32_t *out) {
    const Json::Value &v = member(parent, key);
    if (!v.isUInt()) return false;
    *out = v.asUInt();
    return true;
}

bool readRate(const Json::Value &parent, uint32_t *out, const char *fn) {
    if (!readUInt(parent, "Sample rate", out)) {
        CFG_ERR("%s(): failed to parse %s", fn, "Sample rate");
        return false;
    }
    if (supportedRates().count(*out) == 0) {
        CFG_ERR("%s(): sample rate %d is not supported", fn, static_cast<int>(*out));
        return false;
    }
    return true;
}

bool parseMicCalibration(const Json::Value &node, TransducerGroup<MicCalibration> *group) {
    if (node.isNull()) return true;
    group->calibration_ = std::make_unique<MicCalibration>();
    MicCalibration &cal = *group->calibration_;
    const Json::Value &enable = member(node, "Enable");
    if (!enable.isBool()) {
        CFG_ERR("%s(): failed to parse %s", "parseMicCalibration", "Enable");
        return false;
    }
    cal.enable_ = enable.asBool();
    const Json::Value &path = member(node, "Path");
    if (path.isString()) cal.path_ = path.asString();
    const Json::Value &def = member(node, "Default value");
    // The value is unsigned; anything above the signed range reads as absent.
    if (def.isUInt() && def.asUInt() <= static_cast<uint32_t>(INT32_MAX)) cal.defaultVal_ = def.asInt();
    return true;
}

bool parseSpeakerCalibration(const Json::Value &node, TransducerGroup<SpeakerCalibration> *group) {
    if (node.isNull()) return true;
    group->calibration_ = std::make_unique<SpeakerCalibration>();
    SpeakerCalibration &cal = *group->calibration_;
    const Json::Value &enable = member(node, "Enable");
    if (!enable.isBool()) {
        CFG_ERR("%s(): failed to parse %s", "parseSpeakerCalibration", "Enable");
        return false;
    }
    cal.enable_ = enable.asBool();
    const Json::Value &path = member(node, "Path");
    if (path.isString()) cal.path_ = path.asString();
    const Json::Value &def = member(node, "Default value");
    if (def.isNumeric()) cal.defaultVal_ = def.asFloat();
    return true;
}

template <typename Group, typename CalParser>
bool parseGroup(const Json::Value &node, Group *group, const char *fn, const char *what, CalParser parseCal) {
    if (node.isNull()) {
        CFG_ERR("%s(): %s root is NULL", fn, what);
        return false;
    }
    if (!readUInt(node, "Num", &group->num_)) {
        CFG_ERR("%s(): failed to parse %s", fn, "Num");
        return false;
    }
    if (!readRate(node, &group->sampleRate_, fn)) return false;
    return parseCal(member(node, "Calibration"), group);
}

bool parseHwDef(const Json::Value &node, Config *config) {
    if (node.isNull()) {
        CFG_ERR("%s(): Hardware definition root is NULL", "parseHwDef");
        return false;
    }
    config->hwDef_ = std::make_unique<HwDef>();
    HwDef &hw = *config->hwDef_;
    const Json::Value &name = member(node, "Name");
    if (!name.isString()) {
        CFG_ERR("%s(): failed to parse %s", "parseHwDef", "Name");
        return false;
    }
    hw.name_ = name.asString();
    return parseGroup(member(node, "Mics"), &hw.mics_, "parseMics", "Mics", parseMicCalibration) &&
           parseGroup(member(node, "Speakers"), &hw.speakers_, "parseSpeakers", "Speakers",
                      parseSpeakerCalibration);
}

bool parseSignalConfig(const Json::Value &node, int direction, PipelineConfig *pipeline) {
    constexpr const char *fn = "parseSignalConfig";
    if (node.isNull()) return true;
    std::unique_ptr<SignalConfig> *slot = nullptr;
    switch (direction) {
        case 0: slot = &pipeline->input_; break;
        case 1: slot = &pipeline->reference_; break;
        case 2: slot = &pipeline->output_; break;
        default: CFG_ERR("%s(): direction %d is not supported", fn, direction); return false;
    }
    *slot = std::make_unique<SignalConfig>();
    SignalConfig &port = **slot;
    if (!readRate(node, &port.sampleRate_, fn)) return false;
    if (!readUInt(node, "Channel count", &port.channelCount_)) {
        CFG_ERR("%s(): failed to parse %s", fn, "Channel count");
        return false;
    }
    const Json::Value &format = member(node, "Format");
    if (!format.isString()) {
        CFG_ERR("%s(): failed to parse %s", fn, "Format");
        return false;
    }
    auto found = formatNames().find(format.asString());
    if (found == formatNames().end()) {
        CFG_ERR("%s(): Format %s is not supported", fn, format.asCString());
        return false;
    }
    port.format_ = found->second;
    return true;
}

bool parsePipeline(const Json::Value &node, asp_pipeline_type_t type, Config *config) {
    if (node.isNull()) return true;
    auto entry = std::make_unique<PipelineConfig>();
    PipelineConfig &pipeline = *entry;
    config->pipelines_[type] = std::move(entry);
    const Json::Value &passthrough = member(node, "Passthrough");
    if (passthrough.isBool()) pipeline.passthrough_ = passthrough.asBool();
    if (!readUInt(node, "Frame length", &pipeline.frameLength_)) {
        CFG_ERR("%s(): failed to parse %s for pipeline %d", "parsePipeline", "Frame length", type);
        return false;
    }
    return parseSignalConfig(member(node, "Input"), 0, &pipeline) &&
           parseSignalConfig(member(node, "Reference"), 1, &pipeline) &&
           parseSignalConfig(member(node, "Output"), 2, &pipeline);
}

bool parsePipelines(const Json::Value &node, Config *config) {
    if (node.isNull()) {
        CFG_ERR("%s(): Pipelines root is NULL", "parsePipelines");
        return false;
    }
    for (const auto &entry : kPipelineNames)
        if (!parsePipeline(member(node, entry.first), entry.second, config)) return false;
    return true;
}

bool parseErbSettings(const Json::Value &node, Config *config) {
    constexpr const char *fn = "parseErbSettings";
    if (node.isNull()) {
        CFG_ERR("%s(): ERB settings root is NULL", fn);
        return false;
    }
    config->erbSettings_ = std::make_unique<ErbSettings>();
    ErbSettings &erb = *config->erbSettings_;
    const Json::Value &type = member(node, "Matching type");
    if (!type.isString()) {
        CFG_ERR("%s(): failed to parse %s", fn, "Matching type");
        return false;
    }
    auto found = matchingNames().find(type.asString());
    if (found == matchingNames().end()) {
        CFG_ERR("%s(): ERB mathcing type %s is not supported", fn, type.asCString());
        return false;
    }
    erb.matchingType_ = found->second;
    const Json::Value &sync = member(node, "Secondary sync");
    if (sync.isBool()) erb.secondarySync_ = sync.asBool();
    return true;
}

bool parseConfig(const Json::Value &root, Config *config) {
    if (root.isNull()) {
        CFG_ERR("%s(): config root is NULL", "parseConfig");
        return false;
    }
    return parseHwDef(member(root, "Hardware Definition"), config) &&
           parsePipelines(member(root, "Pipelines"), config) &&
           parseErbSettings(member(root, "ERB settings"), config);
}

bool parseRoot(const std::string &text, Json::Value *root) {
    std::string errors;
    return readJsonText(text.data(), text.data() + text.size(), root, &errors);
}

}  // namespace

bool parseAspConfigText(const std::string &text, Config *config) {
    Json::Value root;
    if (!parseRoot(text, &root)) return false;
    return parseConfig(root, config);
}

AspConfig &AspConfig::instance() {
    static AspConfig *config = new AspConfig;  // kept until the process ends
    return *config;
}

bool AspConfig::loadConfig(const std::string &path) {
    constexpr const char *fn = "loadConfig";
    std::lock_guard<std::mutex> lock(mutex_);
    if (config_) {
        CFG_ERR("%s(): config is already loaded.", fn);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        CFG_ERR("%s(): failed to open config file at %s", fn, path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    Json::Value root;
    if (!parseRoot(text.str(), &root)) {
        CFG_ERR("%s(): failed to parse config file to json root", fn);
        return false;
    }
    auto config = std::make_unique<Config>();
    if (!parseConfig(root, config.get())) {
        CFG_ERR("%s(): failed to parse Config from file", fn);
        return false;
    }
    config_ = std::move(config);
    return true;
}

const Config *AspConfig::getConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.get();
}

}  // namespace asp

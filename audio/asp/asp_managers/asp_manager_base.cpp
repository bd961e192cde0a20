// The manager's life cycle, lock, pipelines, command route and callbacks.
#include <android/log.h>

#include <port/port_path.h>

#include <cstring>

#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/audio_metrics.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/config_file.h"

#define MB_TAG "ASP/AspManagerBase"
#define MB_ERR(...) __android_log_print(ANDROID_LOG_ERROR, MB_TAG, __VA_ARGS__)
#define MB_WARN(...) __android_log_print(ANDROID_LOG_WARN, MB_TAG, __VA_ARGS__)
#define MB_INFO(...) __android_log_print(ANDROID_LOG_INFO, MB_TAG, __VA_ARGS__)

namespace asp {
namespace {

constexpr int kLockAttempts = 5;

}  // namespace

AspManagerBase::Locked::Locked(AspManagerBase *manager, const std::string &operation) : manager_(manager) {
    bool locked = false;
    for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt)
        locked = manager_->mLock.try_lock_for(manager_->mLockAttempt);
    if (!locked) {
        MB_WARN("%s waits for the manager lock held by %s", operation.c_str(), manager_->mLastOperation.c_str());
        manager_->mLock.lock();
    }
    manager_->mLastOperation = operation;
}

AspManagerBase::Locked::~Locked() { manager_->mLock.unlock(); }

AspManagerBase::AspManagerBase() = default;

AspManagerBase::~AspManagerBase() {
    mLastOperation.clear();
    for (int t = ASP_PIPELINE_TABLE_SIZE - 1; t >= 0; --t) mPipelines[t].reset();
    mIpcHandler.reset();
    mDspHandler.reset();
    mAc.reset();
    mReferenceMgr.reset();
    mAfe.reset();
}

int32_t AspManagerBase::getReferenceParam() {
    return mAlgoConfigs[ALGO_SPEAKER] ? mAlgoConfigs[ALGO_SPEAKER]->output.channels : 0;
}

voxdsp::AudioFrontEndBase *AspManagerBase::createAfeLocked() { return voxdsp::CreateAFE(); }

int32_t AspManagerBase::configureAfeLocked() {
    const AlgorithmConfig empty;
    const AlgorithmConfig &asr = mAlgoConfigs[ALGO_ASR] ? *mAlgoConfigs[ALGO_ASR] : empty;
    const AlgorithmConfig &voice = mAlgoConfigs[ALGO_VOICE] ? *mAlgoConfigs[ALGO_VOICE] : empty;
    const AlgorithmConfig &speaker = mAlgoConfigs[ALGO_SPEAKER] ? *mAlgoConfigs[ALGO_SPEAKER] : empty;
    voxdsp::AfeConfiguration record;
    record.configDirectory = voxdsp::kAfeConfigDirectory;
    record.configFileName = voxdsp::kAfeConfigFileName;
    record.asrFrameLength = voice.input.framesPerPeriod;
    record.processingLength = voice.input.framesPerPeriod;
    record.playbackFrameLength = speaker.input.framesPerPeriod;
    record.processingRate = asr.input.sampleRate;
    record.micRate = voice.input.sampleRate;
    record.refRate = asr.reference.sampleRate;
    record.numMics = getMicCount();
    record.numRefs = getReferenceParam();
    record.numSpeakers = speaker.output.channels;
    record.playbackInChannels = speaker.input.channels;
    record.playbackOutChannels = speaker.output.channels;
    record.speakerRate = speaker.output.sampleRate;
    voxdsp::AfeConfigResult result;
    if (mAfe->configure(record, &result) != 1) return ASP_STATUS_INVALID;
    mAfe->setMetadataEmbedding(1, getAfeModeParam());
    return ASP_STATUS_OK;
}

int32_t AspManagerBase::init(const asp_init_info_t *info) {
    Locked lock(this, "init");
    MB_INFO("%s() mIsInitialized = %d", "init", mIsInitialized);
    if (mIsInitialized) {
        MB_INFO("%s() Already initialized", "init");
        return ASP_STATUS_OK;
    }
    return initLocked(info);
}

int32_t AspManagerBase::initLocked(const asp_init_info_t *info) {
    constexpr const char *fn = "init";
    const bool useDefault = !info || info->use_default_config != 0;
    mStandalone = !useDefault;
    std::string path = kDefaultAspConfigPath;
    if (!useDefault) path.assign(info->config_path, strnlen(info->config_path, sizeof(info->config_path)));
    if (!mConfigLoader->loadConfig(port::path(path))) {
        MB_ERR("%s() Failed to AspConfig::loadConfig", fn);
        return ASP_STATUS_NOT_INIT;
    }
    mAspConfig = mConfigLoader->getConfig();
    auto step = [](int32_t status, const char *what) {
        if (status != 0) MB_ERR("%s() Error (%d) occurred: %s", fn, status, what);
        return status;
    };
    if (int32_t s = step(loadConfig(), "Failed to loadConfig")) return s;
    mAfe.reset(createAfeLocked());
    if (!mAfe) {
        MB_ERR("%s() Failed to createAfeLocked", fn);
        return ASP_STATUS_NO_MEMORY;
    }
    if (int32_t s = step(configureAfeLocked(), "Failed to configureAfeLocked")) return s;
    mReferenceMgr.reset(createReferenceMgr());
    if (!mReferenceMgr) {
        MB_ERR("%s() Failed to createReferenceMgr", fn);
        return ASP_STATUS_NO_MEMORY;
    }
    mAc.reset(createAudioControlLocked());
    if (!mAc) {
        MB_ERR("%s() Failed to createAudioControlLocked", fn);
        return ASP_STATUS_NO_MEMORY;
    }
    mAc->init(getAudioControlParam(), mAfe.get());
    if (!mStandalone) {
        mDspHandler.reset(createDspHandlerLocked());
        if (!mDspHandler) {
            MB_ERR("%s() Failed to createDspHandlerLocked", fn);
            return ASP_STATUS_NO_MEMORY;
        }
        mIpcHandler.reset(createIpcHandlerLocked());
        if (!mIpcHandler) {
            MB_ERR("%s() Failed to createIpcHandlerLocked", fn);
            return ASP_STATUS_NO_MEMORY;
        }
    }
    if (int32_t s = step(initDeviceSpecificLocked(), "Failed to initDeviceSpecificLocked")) return s;
    mIsInitialized = true;
    MB_INFO("%s() Succeeded to initialize", fn);
    return ASP_STATUS_OK;
}

asp_pipeline_t *AspManagerBase::createPipeline(asp_pipeline_type_t type, asp_audio_format_t inFormat,
                                               int32_t inChannels, int32_t inRate, asp_audio_format_t outFormat,
                                               int32_t outChannels, int32_t outRate) {
    if (static_cast<uint32_t>(type) >= ASP_PIPELINE_TABLE_SIZE) {
        MB_ERR("Invalid pipeline type: %d", type);
        return nullptr;
    }
    Locked lock(this, "createPipeline " + std::to_string(type));
    if (!mIsInitialized) {
        MB_ERR("%s() Must call init first", "createPipeline");
        return nullptr;
    }
    if (mPipelines[type]) {
        MB_ERR("pipeline %d already created", type);
        return nullptr;
    }
    mPipelines[type].reset(createPipelineLocked(type, inFormat, inChannels, inRate, outFormat, outChannels, outRate));
    if (!mPipelines[type] || mPipelines[type]->isInitialised() != 1) {
        mPipelines[type].reset();
        MB_ERR("Failed to create pipeline %d", type);
        return nullptr;
    }
    return mPipelines[type].get();
}

int32_t AspManagerBase::destroyPipeline(asp_pipeline_t *pipeline) {
    if (!pipeline) {
        MB_ERR("%s() Null error", "destroyPipeline");
        return ASP_STATUS_INVALID;
    }
    Locked lock(this, "destroyPipeline");
    if (!mIsInitialized) {
        MB_ERR("%s() Not initialized", "destroyPipeline");
        return ASP_STATUS_NOT_INIT;
    }
    for (auto &slot : mPipelines) {
        if (slot.get() != pipeline) continue;
        slot.reset();
        return ASP_STATUS_OK;
    }
    MB_WARN("Not deleting orphan pipeline");
    return ASP_STATUS_INVALID;
}

int32_t AspManagerBase::setDevice(asp_pipeline_t *pipeline, uint32_t mask) {
    constexpr const char *fn = "setDevice";
    if (mask & mCurrentDevice) return ASP_STATUS_OK;
    MB_INFO("%s() oldDevice = %d , newDevice = %d", fn, mCurrentDevice, mask);
    int32_t status = executeCommand(nullptr, ASP_CMD_NOTIFY_ACTUAL_PLAYBACK_ACTIVE_DEVICE, 4, &mask, nullptr, nullptr);
    if (status != 0) {
        MB_ERR("%s() Error (%d) occurred: %s", fn, status,
               "Failed to executeCommand ASP_CMD_NOTIFY_ACTUAL_PLAYBACK_ACTIVE_DEVICE");
        return status;
    }
    if (pipeline && (status = pipeline->SetDevice(mask)) != 0) {
        MB_ERR("%s() Error (%d) occurred: %s", fn, status, "Failed to pipeline->SetDevice");
        return status;
    }
    AudioMetrics::instance().setAudioOutput(mask);
    mCurrentDevice = mask;
    return ASP_STATUS_OK;
}

int32_t AspManagerBase::executeCommand(asp_pipeline_t *pipeline, int32_t code, uint32_t size, const void *data,
                                       uint32_t *replySize, void *reply) {
    constexpr const char *fn = "executeCommand";
    reportToStrevo(code, static_cast<int32_t>(size), data);
    Locked lock(this, "executeCommand " + std::to_string(code));
    if (!mIsInitialized) {
        MB_ERR("%s() Not initialized", fn);
        return ASP_STATUS_NOT_INIT;
    }
    bool handled = false;
    if (pipeline) {
        const int32_t status = pipeline->ExecuteCommand(code, size, data, replySize, reply);
        if (status != 0 && status != ASP_STATUS_NOT_HANDLED) {
            MB_ERR("%s() Error (%d) occurred: %s", fn, status, "Failed to pipeline->ExecuteCommand");
            return status;
        }
        handled = status == 0;
    }
    if (mDspHandler && mDspHandler->handles(code)) {
        const int32_t status = mDspHandler->execute(code, size, data, replySize, reply);
        if (status != 0 && status != ASP_STATUS_NOT_HANDLED) {
            MB_ERR("%s() Error (%d) occurred: %s", fn, status, "Failed to executeCommand in DspHandler");
            return status;
        }
        handled = handled || status == 0;
    }
    const int32_t status = executeCommandLocked(code, size, data, replySize, reply);
    if (status == ASP_STATUS_NOT_HANDLED) {
        if (handled) return ASP_STATUS_OK;
        MB_WARN("%s() Unhandled command %d", fn, code);
        return ASP_STATUS_NOT_HANDLED;
    }
    if (status != 0) MB_ERR("%s() Error (%d) occurred: %s", fn, status, "Failed to executeCommandLocked");
    return status;
}

int32_t AspManagerBase::processExt(asp_pipeline_t *pipeline, const ProcessArgs &args) {
    if (!mIsInitialized) {
        MB_ERR("%s() Not initialized", "processExt");
        return ASP_STATUS_NOT_INIT;
    }
    if (!pipeline) {
        MB_ERR("%s() Null error", "processExt");
        return ASP_STATUS_INVALID;
    }
    return pipeline->Process(args);
}

int32_t AspManagerBase::setExtRefSyncStatus(asp_pipeline_t *pipeline, asp_ref_sync_status_t status) {
    if (!mIsInitialized) {
        MB_ERR("%s() Not initialized", "setExtRefSyncStatus");
        return ASP_STATUS_NOT_INIT;
    }
    if (!pipeline) {
        MB_ERR("%s() Null error", "setExtRefSyncStatus");
        return ASP_STATUS_INVALID;
    }
    return pipeline->SetExtRefSyncStatus(status);
}

int32_t AspManagerBase::setCallback(Registry *registry, asp_event_callback_t callback, void *user) {
    if (!callback) {
        MB_ERR("%s() Null error", "setEventCallbackInternal");
        return ASP_STATUS_INVALID;
    }
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (registry->callbacks.count(callback))
        MB_WARN("%s() cbk already registered, update with new user_data ptr", "setEventCallbackInternal");
    registry->callbacks[callback] = user;
    return ASP_STATUS_OK;
}

int32_t AspManagerBase::unsetCallback(Registry *registry, asp_event_callback_t callback) {
    constexpr const char *fn = "unsetEventCallbackInternal";
    if (!callback) {
        MB_ERR("%s() Null error", fn);
        return ASP_STATUS_INVALID;
    }
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (registry->callbacks.erase(callback) == 0) {
        MB_ERR("%s() cbk is not registered before", fn);
        return ASP_STATUS_INVALID;
    }
    return ASP_STATUS_OK;
}

int32_t AspManagerBase::setEventCallback(asp_event_callback_t cb, void *user) { return setCallback(&mEvents, cb, user); }
int32_t AspManagerBase::setStrevoCallback(asp_event_callback_t cb, void *user) { return setCallback(&mStrevo, cb, user); }
int32_t AspManagerBase::unsetEventCallback(asp_event_callback_t cb) { return unsetCallback(&mEvents, cb); }
int32_t AspManagerBase::unsetStrevoCallback(asp_event_callback_t cb) { return unsetCallback(&mStrevo, cb); }

int32_t AspManagerBase::reportEvent(int32_t code, int32_t size, const void *data) {
    std::lock_guard<std::mutex> lock(mEvents.mutex);
    if (code != 15) MB_INFO("reportEvent: what=%d, arg_size=%d", code, size);
    if (mEvents.callbacks.empty()) {
        MB_ERR("%s() No event callback registered", "reportEvent");
        return ASP_STATUS_INVALID;
    }
    for (auto &entry : mEvents.callbacks) entry.first(entry.second, code, size, data);
    return ASP_STATUS_OK;
}

void AspManagerBase::reportToStrevo(int32_t code, int32_t size, const void *data) {
    std::lock_guard<std::mutex> lock(mStrevo.mutex);
    if (mStrevo.callbacks.empty()) return;
    if (code != 15) MB_INFO("reportToStrevo: what=%d, arg_size=%d", code, size);
    for (auto &entry : mStrevo.callbacks) entry.first(entry.second, code, size, data);
}

int32_t AspManagerBase::toEveryPipeline(int32_t code, uint32_t size, const void *data) {
    int32_t result = 0;
    for (auto &pipeline : mPipelines) {
        if (!pipeline) continue;
        const int32_t status = pipeline->ExecuteCommand(code, size, data, nullptr, nullptr);
        if (result == 0) result = status;
    }
    return result;
}

}  // namespace asp

#include "QCSMediaAdapterPlaybackDelegate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using lyrant::LogLevel;

orlinClientSDK::qcsMediaAdapter::qcsMediaAdapterPlugins::QCSMediaAdapterPluginFactory::~QCSMediaAdapterPluginFactory() =
    default;

namespace {

const char *const kTag = "QCSMediaAdapterPlaybackDelegate";
// The mixer refuses a block it has no room for after a wait of its own. A
// busy machine's mixer can miss that wait and still be alive, so it is
// waited for this many times in a row before the write counts as refused
// (a mixer that is gone still ends the playback).
constexpr int kMostMissedWaits = 5;

size_t sampleBytes(lyrant::AudioFormat format) {
    switch (format) {
        case lyrant::AUDIO_FORMAT_S16: return 2;
        case lyrant::AUDIO_FORMAT_S32:
        case lyrant::AUDIO_FORMAT_FLT: return 4;
        default: return 0;
    }
}

int16_t toS16(lyrant::AudioFormat format, const uint8_t *sample) {
    if (format == lyrant::AUDIO_FORMAT_S32) {
        int32_t v;
        std::memcpy(&v, sample, 4);
        return static_cast<int16_t>(v >> 16);
    }
    float f;
    std::memcpy(&f, sample, 4);
    f = std::max(-1.0f, std::min(1.0f, f));
    return static_cast<int16_t>(std::lround(f * 32767.0f));
}

}  // namespace

std::shared_ptr<QCSMediaAdapterPlaybackDelegate> QCSMediaAdapterPlaybackDelegate::create(
    std::shared_ptr<PluginFactory> factory, const char *stream, std::shared_ptr<lyrant::LoggingDelegate> logger) {
    auto fail = [&](const char *why) -> std::shared_ptr<QCSMediaAdapterPlaybackDelegate> {
        if (logger) logger->log(LogLevel::ERROR, kTag, why);
        return nullptr;
    };
    if (!factory) return fail("nullptr plugin factory is not allowed");
    if (!stream || !*stream) return fail("a stream name is needed");
    _GstPlugin *plugin = factory->create();
    if (!plugin) return fail("plugin creation failed");
    return std::shared_ptr<QCSMediaAdapterPlaybackDelegate>(
        new QCSMediaAdapterPlaybackDelegate(std::move(factory), plugin, stream, std::move(logger)));
}

QCSMediaAdapterPlaybackDelegate::QCSMediaAdapterPlaybackDelegate(std::shared_ptr<PluginFactory> factory,
                                                                 _GstPlugin *plugin, std::string stream,
                                                                 std::shared_ptr<lyrant::LoggingDelegate> logger)
    : mFactory(std::move(factory)),
      mPlugin(plugin),
      mStream(std::move(stream)),
      mLogger(std::move(logger)),
      mSink(mFactory->createSink(mPlugin)) {}

QCSMediaAdapterPlaybackDelegate::~QCSMediaAdapterPlaybackDelegate() {
    mSink.reset();
    mFactory->destroy(mPlugin);
}

void QCSMediaAdapterPlaybackDelegate::log(LogLevel level, const std::string &message) const {
    if (mLogger) mLogger->log(level, kTag, message.c_str());
}

bool QCSMediaAdapterPlaybackDelegate::setProperty(const std::string &name, const void *value) {
    std::string text = "null";
    if (name == "normalize") {
        if (value) text = static_cast<const char *>(value);
    } else if (name == "setmipchandle") {
        if (value) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", value);
            text = address;
        }
    } else {
        return false;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    mProperties.emplace_back(name, text);
    return true;
}

std::vector<std::pair<std::string, std::string>> QCSMediaAdapterPlaybackDelegate::properties() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mProperties;
}

int32_t QCSMediaAdapterPlaybackDelegate::getPlaybackRate() { return kRate; }

int32_t QCSMediaAdapterPlaybackDelegate::start(lyrant::AudioFormat format, int32_t channels, int32_t sampleRateHz,
                                               lyrant::SpeakerLayout) {
    if (sampleBytes(format) == 0 || sampleRateHz != kRate || channels < 1 || channels > 2) {
        log(LogLevel::ERROR, "unsupported format " + std::to_string(format) + "/" + std::to_string(channels) + "/" +
                                 std::to_string(sampleRateHz));
        return -1;
    }
    if (!mSink) return -1;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mFormat = format;
        mChannels = channels;
    }
    if (!mSink->open(mStream, static_cast<unsigned>(sampleRateHz), static_cast<unsigned>(channels))) {
        log(LogLevel::ERROR, "mixer stream " + mStream + " could not be opened");
        return -1;
    }
    return 0;
}

void QCSMediaAdapterPlaybackDelegate::stop(lyrant::StopBehavior behavior) {
    if (!mSink) return;
    mSink->close(behavior == lyrant::DRAIN,
                 [this] { log(LogLevel::WARNING, "mixer stream " + mStream + " is slow to play out, waiting on"); });
}

int32_t QCSMediaAdapterPlaybackDelegate::write(int64_t ptsNs, const void *data, uint32_t *frames) {
    if (!frames) return -1;
    if (!data || *frames == 0) return 0;  // an underrun signal: nothing to write
    std::lock_guard<std::mutex> guard(mMutex);
    if (!mSink || !mSink->isOpen()) return -1;
    const size_t inBytes = sampleBytes(mFormat);
    const size_t samples = static_cast<size_t>(*frames) * mChannels;
    const void *pcm = data;
    if (mFormat != lyrant::AUDIO_FORMAT_S16) {
        mConverted.resize(samples);
        const auto *bytes = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < samples; ++i) mConverted[i] = toS16(mFormat, bytes + i * inBytes);
        pcm = mConverted.data();
    }
    const size_t frameBytes = static_cast<size_t>(mChannels) * sizeof(int16_t);
    int64_t taken = mSink->write(pcm, samples * sizeof(int16_t), frameBytes, ptsNs);
    for (int missed = 1; taken == 0 && missed < kMostMissedWaits; ++missed) {
        log(LogLevel::WARNING, "mixer stream " + mStream + " had no room in time, waiting again");
        taken = mSink->write(pcm, samples * sizeof(int16_t), frameBytes, ptsNs);
    }
    if (taken == DmrvSink::kInterrupted) {
        *frames = 0;
        return 0;
    }
    if (taken < 0) return -1;
    *frames = static_cast<uint32_t>(taken / static_cast<int64_t>(frameBytes));
    return *frames == 0 ? kNothingTaken : 0;
}

// Without the write's lock: a write waiting for room holds it.
void QCSMediaAdapterPlaybackDelegate::interruptWrite() {
    if (mSink) mSink->interruptWrite();
}

lyrant::PlaybackConfig QCSMediaAdapterPlaybackDelegate::getPlaybackConfiguration() const {
    lyrant::PlaybackConfig config;
    config.defaultRate = kRate;
    config.ratesSupported = {kRate};
    config.preferredFormat = lyrant::AUDIO_FORMAT_S16;
    config.supportedFormats = {lyrant::AUDIO_FORMAT_S16, lyrant::AUDIO_FORMAT_S32, lyrant::AUDIO_FORMAT_FLT};
    config.preferredLayout = lyrant::LAYOUT_STEREO;
    // The mixer's streams are stereo: mono sources are spread by the engine.
    config.supportedLayouts = {lyrant::LAYOUT_STEREO};
    return config;
}

bool QCSMediaAdapterPlaybackDelegate::getFirstRenderedTime(TimePoint &time) {
    return mSink && mSink->firstFrameRendered(time);
}

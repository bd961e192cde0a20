// The media adapter: a player's output into its mixer stream, through a
// mixer plug-in and its sink made by a plug-in factory. 48000 Hz PCM of
// 16-bit, 32-bit or float samples is written to the mixer as 16 bits.
#ifndef QCS_MEDIA_ADAPTER_PLAYBACK_DELEGATE_H
#define QCS_MEDIA_ADAPTER_PLAYBACK_DELEGATE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DmrvSink.h"
#include "dmrv_memixer.h"
#include "lyrant/Log.h"
#include "lyrant/PlaybackDelegate.h"
#include "qcsmediaadapter_export.h"

namespace orlinClientSDK {
namespace qcsMediaAdapter {
namespace qcsMediaAdapterPlugins {

class QCSMEDIAADAPTER_EXPORT QCSMediaAdapterPluginFactory {
public:
    virtual _GstPlugin *create() = 0;
    virtual void destroy(_GstPlugin *plugin) = 0;
    virtual DmrvSink *createSink(_GstPlugin *plugin) = 0;
    virtual ~QCSMediaAdapterPluginFactory();
};

}  // namespace qcsMediaAdapterPlugins
}  // namespace qcsMediaAdapter
}  // namespace orlinClientSDK

class QCSMEDIAADAPTER_EXPORT QCSMediaAdapterPlaybackDelegate : public lyrant::PlaybackDelegate {
public:
    using PluginFactory = orlinClientSDK::qcsMediaAdapter::qcsMediaAdapterPlugins::QCSMediaAdapterPluginFactory;
    static constexpr int32_t kRate = 48000;
    // What write answers when the mixer took nothing.
    static constexpr int32_t kNothingTaken = -5;

    // Empty (logged) without a factory or stream, or when the factory
    // makes no plug-in.
    static std::shared_ptr<QCSMediaAdapterPlaybackDelegate> create(std::shared_ptr<PluginFactory> factory,
                                                                   const char *stream,
                                                                   std::shared_ptr<lyrant::LoggingDelegate> logger);
    ~QCSMediaAdapterPlaybackDelegate() override;

    const std::string &streamName() const { return mStream; }
    // The adapter's properties: "setmipchandle" (an IPC handle or null) and
    // "normalize" ("TRUE", "FALSE" or null) are kept; false for others.
    bool setProperty(const std::string &name, const void *value);
    // The values set, in order, as text ("null" for a null value).
    std::vector<std::pair<std::string, std::string>> properties() const;

    int32_t getPlaybackRate() override;
    int32_t start(lyrant::AudioFormat format, int32_t channels, int32_t sampleRateHz,
                  lyrant::SpeakerLayout layout) override;
    void stop(lyrant::StopBehavior behavior) override;
    int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) override;
    void interruptWrite() override;
    lyrant::PlaybackConfig getPlaybackConfiguration() const override;
    bool getFirstRenderedTime(TimePoint &time) override;

private:
    QCSMediaAdapterPlaybackDelegate(std::shared_ptr<PluginFactory> factory, _GstPlugin *plugin, std::string stream,
                                    std::shared_ptr<lyrant::LoggingDelegate> logger);
    void log(lyrant::LogLevel level, const std::string &message) const;

    const std::shared_ptr<PluginFactory> mFactory;
    _GstPlugin *const mPlugin;
    const std::string mStream;
    const std::shared_ptr<lyrant::LoggingDelegate> mLogger;
    std::unique_ptr<DmrvSink> mSink;
    mutable std::mutex mMutex;
    lyrant::AudioFormat mFormat = lyrant::AUDIO_FORMAT_NONE;
    int32_t mChannels = 0;
    std::vector<int16_t> mConverted;
    std::vector<std::pair<std::string, std::string>> mProperties;
};

#endif

// Loudness normalisation of the music output: it gives the media adapter
// an IPC handle of its own ("com.zephan.memixereffects" + name + a number
// counted across the process) and switches "normalize" on and off.
#ifndef LYRANTDEVICE_QCS_MEDIA_ADAPTER_NORMALIZER_H
#define LYRANTDEVICE_QCS_MEDIA_ADAPTER_NORMALIZER_H

#include <memory>
#include <string>

#include "QCSMediaAdapterPlaybackDelegate.h"
#include "clientsdk/core/Media.h"
#include "lyrant/Log.h"
#include "lyrantdevice_export.h"

typedef struct MipcHandleStruct MipcHandleStruct;

namespace lyrant {

class LYRANTDEVICE_EXPORT QCSMediaAdapterNormalizer : public orlinClientSDK::mediaPlayer::AudioNormalizerInterface {
public:
    // Empty without a logging delegate or media adapter (logged), or when
    // the IPC service cannot be opened (logged).
    static std::shared_ptr<QCSMediaAdapterNormalizer> create(std::shared_ptr<QCSMediaAdapterPlaybackDelegate> adapter,
                                                             std::shared_ptr<LoggingDelegate> logger,
                                                             const std::string &name);
    ~QCSMediaAdapterNormalizer() override;
    void enableNormalization(bool enabled) override;
    const std::string &serviceName() const { return mServiceName; }

private:
    QCSMediaAdapterNormalizer(MipcHandleStruct *handle, std::shared_ptr<QCSMediaAdapterPlaybackDelegate> adapter,
                              std::string serviceName);

    MipcHandleStruct *mHandle;
    const std::shared_ptr<QCSMediaAdapterPlaybackDelegate> mAdapter;
    const std::string mServiceName;
};

}  // namespace lyrant

#endif

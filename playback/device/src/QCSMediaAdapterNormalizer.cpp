#include "lyrantdevice/QCSMediaAdapterNormalizer.h"

#include <atomic>

#include "mipc.h"

namespace lyrant {

namespace {
const char *const kServicePrefix = "com.zephan.memixereffects";
std::atomic<unsigned> gServiceCounter{0};
}  // namespace

std::shared_ptr<QCSMediaAdapterNormalizer> QCSMediaAdapterNormalizer::create(
    std::shared_ptr<QCSMediaAdapterPlaybackDelegate> adapter, std::shared_ptr<LoggingDelegate> logger,
    const std::string &name) {
    if (!logger) return nullptr;
    if (!adapter) {
        logger->log(LogLevel::ERROR, "QCSMediaAdapterNormalizer", "nullptr QCS Media Adapter pointer is not allowed");
        return nullptr;
    }
    const std::string service = kServicePrefix + name + std::to_string(++gServiceCounter);
    int status = 0;
    MipcHandleStruct *handle = MipcOpenEx(service.c_str(), &status);
    if (status != 0 || !handle) {
        if (handle) MipcClose(handle);
        const std::string text = std::string("mipc init failed with error: ") + MipcGetErrorString(status);
        logger->log(LogLevel::ERROR, "MemixerNormalizer", text.c_str());
        return nullptr;
    }
    return std::shared_ptr<QCSMediaAdapterNormalizer>(new QCSMediaAdapterNormalizer(handle, std::move(adapter), service));
}

QCSMediaAdapterNormalizer::QCSMediaAdapterNormalizer(MipcHandleStruct *handle,
                                                     std::shared_ptr<QCSMediaAdapterPlaybackDelegate> adapter,
                                                     std::string serviceName)
    : mHandle(handle), mAdapter(std::move(adapter)), mServiceName(std::move(serviceName)) {
    mAdapter->setProperty("setmipchandle", mHandle);
}

QCSMediaAdapterNormalizer::~QCSMediaAdapterNormalizer() {
    if (!mHandle) return;
    mAdapter->setProperty("normalize", nullptr);
    mAdapter->setProperty("setmipchandle", nullptr);
    MipcClose(mHandle);
}

void QCSMediaAdapterNormalizer::enableNormalization(bool enabled) {
    mAdapter->setProperty("normalize", enabled ? "TRUE" : "FALSE");
}

}  // namespace lyrant

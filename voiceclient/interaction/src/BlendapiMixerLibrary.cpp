#include "blendapi/MixerApi.h"
#include "vantor/interaction/MixerRecordWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
class BlendapiMixerLibrary : public MixerRecordLibrary {
public:
    Handle openRec(const char* name) override { return MixerOpenRec(name); }
    Handle openRecCh(const char* name, unsigned channels) override { return MixerOpenRecCh(name, channels); }
    void* getBufRecTimed(Handle handle, int* status, int* sizeInBytes, uint64_t* timestamp) override {
        return MixerGetBufRecTimed(handle, status, sizeInBytes, timestamp);
    }
    int releaseBufRec(Handle handle) override { return MixerReleaseBufRec(handle); }
    void close(Handle handle) override { MixerClose(handle); }
    int lpmControl(Handle handle, int mode) override { return MixerLpmControl(handle, mode); }
    int multiChannelAsrSetup(const int* channels, int count, bool asrOut, int refOut) override {
        return MixerMultiChannelAsrSetup(channels, count, asrOut, refOut);
    }
};
}  // namespace

std::shared_ptr<MixerRecordLibrary> MixerRecordLibrary::blendapi() { return std::make_shared<BlendapiMixerLibrary>(); }

}  // namespace vantorApp
}  // namespace corvane

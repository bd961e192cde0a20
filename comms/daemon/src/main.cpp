// talkd: hosts the communications client and serves it over the socket IPC.
#include "talkd/TalkdApplication.h"
#include "talkd/TalkdRunner.h"
#include "talkutil/Logger.h"

namespace {

constexpr char kTag[] = "TalkDaemon-Main";

int finish(int code) {
    commsPackage::Logger::logInfo("talkd is stopping with exit code - " + std::to_string(code), kTag);
    return code;
}

}  // namespace

int main() {
    using commsPackage::Logger;
    using commsPackage::TalkDaemon::TalkdApplication;
    Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    Logger::logInfo("talkd starting ...", kTag);
    TalkdApplication *application = TalkdApplication::getInstance();
    if (application == nullptr) {
        Logger::logError("talkd: TalkdApplication create failed", kTag);
        return finish(1);
    }
    if (!application->initialize()) {
        Logger::logError("talkd: TalkdApplication initialization failed", kTag);
        TalkdApplication::destroyInstance();
        return finish(1);
    }
    commsPackage::TalkDaemon::TalkdRunner::getInstance().run();
    Logger::logInfo("talkd shutting down ...", kTag);
    application->shutdown();
    TalkdApplication::destroyInstance();
    return finish(0);
}

// The factory reset itself: triggers (action button, deep-reset button
// combination, deregistration, the volume combination of knobless devices),
// the request evaluation, the pre-reset operations with the reset UX, and
// the call to the platform's factory-reset service.
#ifndef RESETTERD_HANDLER_H
#define RESETTERD_HANDLER_H

#include <ujo_eventmgr.h>
#include <vantorutil/EventManagerWrapper.h>
#include <vantorutil/MipcWrapper.h>
#include <vantorutil/ScheduledExecutor.h>
#include <vantorutil/ClockWait.h>
#include <vantorutil/VipcWrapper.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "resetterd/ux_handler.h"

namespace resetterd {

enum ResetType : int { SHALLOW = 0, DEEP = 1, SUPER_DEEP = 2 };
enum ResetCause : int { BUTTON_PRESS = 0, DEREGISTRATION = 1 };

const char *resetTypeName(int type);
const char *resetCauseName(int cause);
const char *networkStateName(int state);
const char *captivePortalStateName(int state);

// The type of a to-do item of the messaging event manager: a NUL-terminated
// string at byte 5 of the event data. False when the data are too short or
// the string has no terminator inside them.
bool todoItemType(const void *data, uint32_t length, std::string *type);

class FactoryResetHandler {
public:
    using Clock = corvane::util::TaskClock;
    // Waits and delays; tests shorten them.
    struct Settings {
        std::chrono::milliseconds activitiesWait{10000};
        std::chrono::milliseconds uxWait{15000};
        std::chrono::milliseconds internetWait{10000};
        std::chrono::milliseconds uxWindow{60000};
        std::chrono::milliseconds taskDelay{100};
        std::chrono::milliseconds netMgrRetryDelay{200};
        FactoryResetUxHandler::Settings ux;
        // What the waits and delays above count on; empty: the steady clock.
        std::shared_ptr<corvane::util::TaskClock> clock;
    };
    static constexpr int kNetMgrAttempts = 10;

    // Empty (logged) when a wrapper is missing or a step of the
    // initialisation fails.
    static std::unique_ptr<FactoryResetHandler> create(std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper,
                                                       std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper,
                                                       Settings settings);
    ~FactoryResetHandler();
    FactoryResetHandler(const FactoryResetHandler &) = delete;
    FactoryResetHandler &operator=(const FactoryResetHandler &) = delete;

    // The trigger entry points the IPC callbacks lead to.
    void handleFRButtonEvent(const std::string &button, int state);
    void submitDeepFR();
    void handleKnoblessFactoryResetEvent();
    void handleDeviceDeregistration(const void *data, uint32_t length);
    void handleNetworkStateChange(uint8_t group);
    bool evaluateFRRequest();

private:
    FactoryResetHandler(std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper,
                        std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, Settings settings);
    bool init();
    bool initNetMgr();
    bool subscribeNetworkEvents();
    void deregisterNetworkSubscribers();

    static void onButtonEvent(MipcHandleStruct *handle, const char *eventName, MipcEventHandleStruct *event,
                              void *context);
    static void onNetworkEvent(ujoEventMgr_eventParams_s *params, void *userData);
    static void onTodoItem(ujoEventMgr_eventParams_s *params, void *userData);
    void handleButtonEvent(MipcEventHandleStruct *event);

    void schedule(std::shared_ptr<corvane::util::ScheduledExecutor::Task> &slot, std::function<void()> work);
    void countAttempt(int cause, int type);
    void setResetTypeProperty(int type);
    void performPreFactoryResetOperations(int type, int cause);
    bool evaluateUxPlayRequestAndUpdateState();
    void factoryResetTheDevice(int type, int cause);
    void sendResetFailed();

    std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper_;
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper_;
    Settings settings_;
    std::unique_ptr<FactoryResetUxHandler> uxHandler_;
    std::shared_ptr<corvane::util::ScheduledExecutor> executor_;
    std::mutex resetMutex_;
    std::atomic<bool> stopping_{false};

    std::atomic<bool> activitiesStopped_{false};
    std::mutex activitiesMutex_;
    std::condition_variable activitiesStoppedCv_;
    std::atomic<bool> uxDone_{false};
    std::mutex uxDoneMutex_;
    std::condition_variable uxDoneCv_;
    std::atomic<bool> internet_{false};
    std::mutex internetMutex_;
    std::condition_variable internetCv_;

    std::mutex uxTimeMutex_;
    Clock::TimePoint lastUxTime_;

    std::mutex tasksMutex_;
    std::shared_ptr<corvane::util::ScheduledExecutor::Task> holdTask_;
    std::shared_ptr<corvane::util::ScheduledExecutor::Task> longHoldTask_;
    std::shared_ptr<corvane::util::ScheduledExecutor::Task> deepTask_;

    std::shared_ptr<corvane::util::EventManagerWrapper> messagingWrapper_;
    ujoEventMgr_subscriberHandle_t netStateSubscriber_ = nullptr;
    ujoEventMgr_subscriberHandle_t captivePortalSubscriber_ = nullptr;
    bool netMgrInitialised_ = false;
    bool buttonSubscribed_ = false;
    bool deregistrationRegistered_ = false;
    bool stoppedSubscribed_ = false;
    bool knoblessSubscribed_ = false;
};

}  // namespace resetterd

#endif

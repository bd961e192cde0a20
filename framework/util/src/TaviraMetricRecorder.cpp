#include "vantorutil/Log.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace util {

std::shared_ptr<TaviraMetricRecorder> TaviraMetricRecorder::m_taviraMetricRecorder;
std::mutex TaviraMetricRecorder::m_mutex;
tavira_client_s* TaviraMetricRecorder::m_taviraClient = nullptr;

std::shared_ptr<TaviraMetricRecorder> TaviraMetricRecorder::getInstance() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_taviraMetricRecorder) {
        VU_LOGI("Creating TaviraMetricRecorder instance");
        m_taviraMetricRecorder.reset(new TaviraMetricRecorder());
    }
    return m_taviraMetricRecorder;
}

TaviraMetricRecorder::TaviraMetricRecorder() {
    if (m_taviraMetricRecorder) VU_LOGE("Duplicate TaviraMetricRecorder instantiated");
}

TaviraMetricRecorder::~TaviraMetricRecorder() {
    VU_LOGD("Destroying tavira client");
    ujoTavira_destroyClient(m_taviraClient);
    m_taviraClient = nullptr;
}

void TaviraMetricRecorder::createTaviraClient() {
    m_taviraClient = ujoTavira_createClient();
    if (m_taviraClient) {
        VU_LOGD("Tavira Client created");
    } else {
        VU_LOGE("Failed to create taviraClient");
    }
}

int TaviraMetricRecorder::recordMetricsToTavira(tavira_metric_event_s* event) {
    tavira_client_s* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_taviraClient) {
            VU_LOGD("Tavira Client is null, create");
            createTaviraClient();
        }
        client = m_taviraClient;
    }
    return ujoTavira_recordMetricEvent(client, event);
}

}  // namespace util
}  // namespace corvane

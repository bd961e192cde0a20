#include "vantorutil/Log.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/QueueExecutor.h"

namespace corvane {
namespace util {

namespace {
QueueExecutor& vitalsQueue() {
    // Lives for the whole process, like the record queue.
    static QueueExecutor* queue = new QueueExecutor(QueueExecutor::AUTO_THREAD, std::chrono::milliseconds(1000), false);
    return *queue;
}
}  // namespace

QzmMetricsWrapper::QzmMetricsWrapper(const std::string& program, const std::string& source)
    : m_program(program), m_source(source) {}

QzmMetricsWrapper::QzmMetricsWrapper(const std::string& program, const std::string& source, const std::string& key,
                                     float value)
    : m_program(program), m_source(source), m_key(key), m_value(value) {}

QzmMetricsWrapper::~QzmMetricsWrapper() {
    if (m_event && m_metadata) {
        queueMetricSubmission(std::move(m_event), std::move(m_metadata), m_program, m_source, m_key, m_value);
    }
}

void QzmMetricsWrapper::addDimension(const std::string& name, const std::string& value) {
    VU_LOGV("Adding dimension=%s, value=%s", name.c_str(), value.c_str());
    if (!m_event) m_event = std::make_shared<ujoMetric_event_t>();
    if (!m_metadata) {
        m_metadata = std::make_shared<ujoMetric_vitalsMetadata_t>();
        ujo_vitals_init_metadata(m_metadata.get(), 0);
    }
    if (ujo_vitals_add_metadata(m_metadata.get(), name.c_str(), value.c_str()) != 0) {
        VU_LOGW("Failed to add dimension");
    }
}

void queueMetricSubmission(std::shared_ptr<ujoMetric_event_t> event,
                           std::shared_ptr<ujoMetric_vitalsMetadata_t> metadata, const std::string& program,
                           const std::string& source, const std::string& key, float value) {
    if (!event || !metadata) {
        VU_LOGW("Can't emit a null QZM metric");
        return;
    }
    vitalsQueue().push([event = std::move(event), metadata = std::move(metadata), program, source, key, value] {
        if (ujo_vitals_record_event(event.get(), program.c_str(), source.c_str(), value, key.c_str(), metadata.get(),
                                    0) != 0) {
            VANTORUTIL_LOG_AT(UJO_LOG_WARNING, "QzmMetricsWrapper", "queueMetricSubmission", "Failed to record metric");
        }
    });
}

}  // namespace util
}  // namespace corvane

/* Log lines of the router library: "<source>:<event>:<key>=<value>,...".
 * Keys that end in ':' are followed directly by their value. */
#ifndef QVXIPC_SRC_LOG_H
#define QVXIPC_SRC_LOG_H

#include <sstream>
#include <string>

#include <ujo_log.h>

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

constexpr const char* kLogTag = "qvxipc";

class LogLine {
public:
    LogLine(const char* source, const char* event) { m_text << source << ':' << event << ':'; }

    template <typename T>
    LogLine& d(const std::string& key, const T& value) {
        if (m_any) m_text << ',';
        m_any = true;
        m_text << key;
        if (key.empty() || key.back() != ':') m_text << '=';
        m_text << value;
        return *this;
    }
    LogLine& m(const std::string& text) { return d("reason", text); }

    void error() const { write(UJO_LOG_ERROR); }
    void warn() const { write(UJO_LOG_WARNING); }
    void info() const { write(UJO_LOG_INFO); }

private:
    void write(int level) const { ::ujo_log(0, level, kLogTag, "%s", m_text.str().c_str()); }

    std::ostringstream m_text;
    bool m_any = false;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif

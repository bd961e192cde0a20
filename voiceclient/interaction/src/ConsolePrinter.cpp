#include "vantor/interaction/ConsolePrinter.h"

#include "ujo_log.h"

namespace corvane {
namespace vantorApp {
namespace {

constexpr const char* kConsoleTag = "VantorApp";
constexpr const char* kLeftEdge = "#       ";
constexpr const char* kRightEdge = "       #";
constexpr size_t kFrameExtra = 16;  // both edges around the text

// Made during static initialisation, so any thread that logs finds it; the
// log sink keeps a reference of its own, so its lines stay serialised for
// as long as the sink lives.
const std::shared_ptr<std::mutex> g_consoleLock = std::make_shared<std::mutex>();

}  // namespace

std::shared_ptr<std::mutex> ConsolePrinter::consoleLock() { return g_consoleLock; }

void ConsolePrinter::simplePrint(const std::string& text) {
    // Held, not locked: the record is one platform log call of its own.
    if (auto lock = consoleLock()) ::ujo_log(0, UJO_LOG_INFO, kConsoleTag, "%s", text.c_str());
}

std::string ConsolePrinter::frame(const std::string& text) {
    const std::string row(text.size() + kFrameExtra, '#');
    return row + "\n" + kLeftEdge + text + kRightEdge + "\n" + row + "\n";
}

void ConsolePrinter::prettyPrint(const std::string& text) { simplePrint(frame(text)); }

}  // namespace vantorApp
}  // namespace corvane

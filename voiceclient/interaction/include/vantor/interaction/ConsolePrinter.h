/* The voice client's console: the platform log under "VantorApp". A short
 * message can go out framed in a box of '#' characters, so it stands out
 * among the log lines. */
#ifndef VANTOR_INTERACTION_CONSOLE_PRINTER_H
#define VANTOR_INTERACTION_CONSOLE_PRINTER_H

#include <memory>
#include <mutex>
#include <string>

namespace corvane {
namespace vantorApp {

class ConsolePrinter {
public:
    // One info record with the text as it is.
    static void simplePrint(const std::string& text);
    // Three lines as one record: a row of '#', the text between "#       "
    // and "       #", and the row again (each as wide as the middle line).
    static void prettyPrint(const std::string& text);
    // The framed text prettyPrint writes.
    static std::string frame(const std::string& text);

    // The process's console lock, which the log sink holds around each line;
    // empty once the process is ending.
    static std::shared_ptr<std::mutex> consoleLock();
};

}  // namespace vantorApp
}  // namespace corvane

#endif

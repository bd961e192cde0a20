// vantord: the voice client's program, its application run by the entry.
#include <memory>

#include "vantor/app/Entry.h"
#include "vantor/app/VantorApplication.h"
#include "vantor/interaction/VantorLogSink.h"

int main(int argc, char** argv) {
    using namespace corvane::vantorApp;
    EntryOptions options;
    options.create = [](const std::vector<std::string>& paths) -> std::shared_ptr<EntryApplication> {
        return VantorApplication::create(paths);
    };
    options.makeLogSink = [] { return std::make_shared<corvane::vantorApp::VantorLogSink>(); };
    return runEntry(argc, argv, options);
}

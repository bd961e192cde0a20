// Response headers and stream URLs are outside input: any header lines,
// status and codec texts reach the HTTP fetcher's download listener (peer
// bitrate and ICY headers, the MIME type from a codec or the URL) and must
// leave it sound. The input is lines: the first is the URL, the others are
// "name: value" headers, "#status N" or "#codec TEXT".
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oxad/HttpAudioFetcher.h"
#include "oxad/HttpDownloadListener.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestPipeline.h"

namespace {

// Formats every line and metric as the platform would, keeping none: state
// that grows from input to input would read as a leak.
class FormattingOS : public Oxad::test::TestOSInterface {
public:
    void log(LogLevel, const char *format, ...) override {
        char line[2048];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
    }
    void recordCounterMetric(const std::string &, const std::string &, const std::string &, int,
                             const std::map<std::string, std::string> &, const Oxad::metrics::TaviraIDs &) override {}
    void onStreamMetadataExtracted(const std::string &, const std::string &,
                                   const std::map<std::string, std::string> &) override {}
};

struct Engine {
    Engine() {
        Oxad::Vp::mosi = &os;
        Oxad::test::TestPipeline::Settings settings;
        settings.current = Oxad::test::TestPipeline::key(1, 0);
        settings.next = Oxad::test::TestPipeline::key(2, 1);
        pipeline = Oxad::test::TestPipeline::create(settings);
        // Never started: nothing is downloaded; the listeners made for each
        // input call them as the library's download manager would.
        for (bool cloud : {true, false}) {
            fetchers.push_back(std::make_shared<Oxad::HttpAudioFetcher>(
                pipeline->fork0(), "http://127.0.0.1:9/x.mp3", cloud, std::chrono::milliseconds(0),
                std::chrono::milliseconds(0), 55443, 3, "", false, true));
        }
    }
    Oxad::test::EngineRuntime runtime{false};
    FormattingOS os;
    std::shared_ptr<Oxad::test::TestPipeline> pipeline;
    std::vector<std::shared_ptr<Oxad::HttpAudioFetcher>> fetchers;
    const Media::Common::MediaConfig config = Media::Common::MediaConfigBuilder("1", "MC").build();
};

Engine &engine() {
    static Engine *e = new Engine();
    return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Engine &e = engine();
    std::istringstream lines(std::string(reinterpret_cast<const char *>(data), size));
    std::string url;
    std::getline(lines, url);
    for (const std::shared_ptr<Oxad::HttpAudioFetcher> &fetcher : e.fetchers) {
        Oxad::HttpDownloadListener listener(e.config, fetcher->isFetchingFromCloud(), e.pipeline->fork0(),
                                            "http://127.0.0.1:9/" + url, true, false, fetcher.get());
        Oxad::HttpDownloadListener::urlExtension(url);
        listener.mimeType("");
        std::istringstream replay(lines.str());
        std::string line;
        std::getline(replay, line);
        while (std::getline(replay, line)) {
            if (line.compare(0, 8, "#status ") == 0) {
                listener.onHttpStatus(std::strtol(line.c_str() + 8, nullptr, 10));
            } else if (line.compare(0, 7, "#codec ") == 0) {
                listener.mimeType(line.substr(7));
                listener.onMimeType(line.substr(7));
            } else {
                const size_t colon = line.find(':');
                const std::string name = line.substr(0, colon);
                const std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
                listener.onHeader(name, value);
            }
        }
    }
    return 0;
}

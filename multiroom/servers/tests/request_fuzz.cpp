// Audio requests are outside input: any bytes sent to the data-plane server
// as a request reach CivetWeb's parsing and then the pipeline manager's
// handling (URL checks, the peer's identifier, pipeline and fork look-up)
// for a registered pipeline, and the server must stay sound and keep
// answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "oxad/AudioPipelineManager.h"
#include "oxad/DeviceCluster.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace {

struct Engine {
    Engine() {
        clusters->local = std::make_shared<Oxad::Device>("self");
        clusters->local->address(INADDR_LOOPBACK);
        Oxad::Vp::set<Oxad::DeviceClusterManager>(Oxad::Vp::mdcm, clusters);
        Oxad::Vp::set<Oxad::AudioPipelineManager>(Oxad::Vp::mapm, pipelines);
        Oxad::AudioPipeline::Identity id;
        id.clientId = Oxad::ClientId::LineIn;
        id.contentId = "track";
        pipeline = pipelines->newAudioPipeline(Oxad::AudioSource::udp(1), id, Oxad::test::TestPipeline::key(1, 0),
                                               Oxad::test::TestPipeline::key(2, 1));
        server.run(0, false, 200, "127.0.0.1");
        server.newHandler("/audio", pipelines.get());
        server.newHandler("/audiolocal", pipelines.get());
    }
    Oxad::test::EngineRuntime runtime{false};
    std::shared_ptr<Oxad::test::TestClusters> clusters = std::make_shared<Oxad::test::TestClusters>();
    std::shared_ptr<Oxad::AudioPipelineManager> pipelines = std::make_shared<Oxad::AudioPipelineManager>(1024, 0);
    std::shared_ptr<Oxad::AudioPipeline> pipeline;
    Oxad::HttpServerCivetWeb server{4};
};

// Sends the bytes, ends the sending side and reads until the server closes.
void exchange(int port, const uint8_t *data, size_t size) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) std::abort();
    if (size > 0) send(s, data, size, MSG_NOSIGNAL);
    shutdown(s, SHUT_WR);
    char buffer[4096];
    while (recv(s, buffer, sizeof buffer, 0) > 0) {
    }
    close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Engine *engine = new Engine();  // never destroyed: the server runs until exit
    // The pipeline's own paths stand in for a marker, so that inputs reach
    // the handling of an existing pipeline.
    std::string request(reinterpret_cast<const char *>(data), size);
    for (const auto &[marker, path] : {std::pair<std::string, std::string>{"@R", engine->pipeline->remoteUrlPath()},
                                       {"@L", engine->pipeline->localUrlPath()}}) {
        for (size_t at; (at = request.find(marker)) != std::string::npos;) request.replace(at, marker.size(), path);
    }
    exchange(engine->server.port(), reinterpret_cast<const uint8_t *>(request.data()), request.size());
    return 0;
}

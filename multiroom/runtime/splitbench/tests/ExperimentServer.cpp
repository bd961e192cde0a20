#include "ExperimentServer.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "oxad/splitbench/ServiceProtocol.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace test {
namespace {

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAtomically(const std::string &path, const std::string &text) {
    std::ofstream(path + ".tmp") << text;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

std::string jsonQuote(const std::string &text) {
    cJSON *string = cJSON_CreateString(text.c_str());
    char *printed = cJSON_PrintUnformatted(string);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(string);
    return out;
}

}  // namespace

ExperimentServer::ExperimentServer(const std::string &folder) : mFolder(folder) {
    auto made = port::testing::runProgram(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         mFolder + "/key.pem", "-out", mFolder + "/cert.pem", "-days", "1", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=IP:127.0.0.1"},
        "", true);
    if (made.code != 0) throw std::runtime_error("openssl failed: " + made.output);
    setPlan("[]");
    const std::string script = OXA_EXPERIMENT_SERVER;
    const std::string where = mFolder;
    mChild.reset(new port::testing::Child([script, where] {
        execl("/usr/bin/python3", "python3", script.c_str(), where.c_str(), static_cast<char *>(nullptr));
        return 127;
    }));
    const std::string portFile = mFolder + "/port";
    if (!port::testing::eventually([&] { return access(portFile.c_str(), R_OK) == 0; }, std::chrono::seconds(10))) {
        throw std::runtime_error("experiment server did not start");
    }
    mPort = std::stoi(readAll(portFile));
    OxadSplitbench::ServiceEndpoints::setBase(OxadSplitbench::kEndpoint0, base());
    OxadSplitbench::ServiceEndpoints::setCaFile(caFile());
}

ExperimentServer::~ExperimentServer() {
    mChild->kill(15);
    OxadSplitbench::ServiceEndpoints::reset();
}

void ExperimentServer::setPlan(const std::string &planJson) { writeAtomically(mFolder + "/plan.json", planJson); }

void ExperimentServer::answer(const std::string &body, const std::string &cacheControl) {
    setPlan("[{\"status\":200,\"headers\":{\"Cache-Control\":" + jsonQuote(cacheControl) + "},\"body\":" +
            jsonQuote(body) + "}]");
}

std::vector<RecordedRequest> ExperimentServer::requests() const {
    std::vector<RecordedRequest> out;
    std::istringstream lines(readAll(mFolder + "/requests.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        cJSON *record = cJSON_Parse(line.c_str());
        if (!record) continue;
        RecordedRequest request;
        request.path = cJSON_GetObjectItem(record, "path")->valuestring;
        request.body = cJSON_GetObjectItem(record, "body")->valuestring;
        const cJSON *header = nullptr;
        cJSON_ArrayForEach(header, cJSON_GetObjectItem(record, "headers")) {
            request.headers.emplace_back(cJSON_GetArrayItem(header, 0)->valuestring,
                                         cJSON_GetArrayItem(header, 1)->valuestring);
        }
        out.push_back(request);
        cJSON_Delete(record);
    }
    return out;
}

}  // namespace test
}  // namespace Oxad

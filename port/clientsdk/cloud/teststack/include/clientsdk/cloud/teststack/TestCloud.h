// The test cloud as a process: its certificates, record and files in one
// folder, its commands on standard input, its record read back.
#ifndef CLIENTSDK_CLOUD_TESTSTACK_TEST_CLOUD_H
#define CLIENTSDK_CLOUD_TESTSTACK_TEST_CLOUD_H

#include <rapidjson/document.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/process.h"

namespace cloudteststack {

// Runs the test cloud as a child process and lets a test steer and observe it. The constructor
// starts it and waits for its address and then its ready line, so check `ready` before using the
// rest. Commands go through the process's input and output, one line each way, while the record is
// a file read afresh on each query. Waiting for records is therefore repeated reading of that file
// until enough of them match.
constexpr std::chrono::milliseconds kLongWait{20000};

class TestCloud {
public:
    // `program` is the cloud's path; `extra` its further arguments.
    TestCloud(const std::string& program, const std::string& folder, std::vector<std::string> extra = {})
            : m_folder(folder) {
        // `record()` can be used this early because `m_folder` is already initialised. With port 0
        // the address is not known beforehand, so it is taken from the process's output below.
        std::vector<std::string> argv{program, "--port", "0", "--certs", folder + "/certs", "--record",
                                      record(), "--control", folder + "/control", "--files", folder + "/files"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        port::testing::Process::Options options;
        options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
        options.stderrFile = folder + "/cloud.log";
        m_process = std::make_unique<port::testing::Process>(argv, options);
        // Each of the two waits can last 30 seconds, so a silent process holds up construction for
        // about a minute.
        const std::string listening = m_process->waitLine("listening https://", std::chrono::milliseconds(30000));
        m_url = listening.empty() ? "" : listening.substr(std::string("listening ").size());
        m_ready = !m_process->waitLine("ready", std::chrono::milliseconds(30000)).empty();
    }
    bool ready() const { return m_ready && !m_url.empty(); }
    const std::string& url() const { return m_url; }
    std::string caFile() const { return m_folder + "/certs/ca.pem"; }
    std::string certs() const { return m_folder + "/certs"; }
    std::string record() const { return m_folder + "/record.jsonl"; }
    // The cloud's one-line answer.
    std::string command(const std::string& json) {
        // Held over both the write and the read, so that commands from two threads cannot take
        // each other's answers.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_process->writeLine(json);
        std::string answer;
        // Empty text means that no answer came within ten seconds.
        return m_process->readLine(answer, std::chrono::milliseconds(10000)) ? answer : "";
    }
    // Every record so far, parsed.
    std::vector<std::shared_ptr<rapidjson::Document>> records() const {
        std::vector<std::shared_ptr<rapidjson::Document>> all;
        // A file that does not exist yet yields no lines, and so an empty list rather than an
        // error.
        std::ifstream in(record());
        std::string line;
        while (std::getline(in, line)) {
            auto document = std::make_shared<rapidjson::Document>();
            document->Parse(line.c_str());
            // The cloud may still be writing the last line; a half-written one fails to parse, is
            // skipped, and is picked up by a later read.
            if (!document->HasParseError()) all.push_back(document);
        }
        return all;
    }
    // Every record as the cloud wrote it, for failure messages.
    std::string recordText() const {
        std::ifstream in(record());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The records of one event ("Namespace.Name") or path.
    std::vector<std::shared_ptr<rapidjson::Document>> recordsOf(const std::string& eventOrPath) const {
        std::vector<std::shared_ptr<rapidjson::Document>> out;
        for (auto& record : records()) {
            const auto& r = *record;
            // The type is checked before `GetString`, which requires a string. `HasMember` in turn
            // requires each record to be a JSON object.
            const bool event = r.HasMember("event") && r["event"].IsString() && eventOrPath == r["event"].GetString();
            const bool path = r.HasMember("path") && r["path"].IsString() && eventOrPath == r["path"].GetString();
            // A record that matches by both event and path is still added once.
            if (event || path) out.push_back(record);
        }
        return out;
    }
    bool waitForRecords(const std::string& eventOrPath, size_t count,
                        std::chrono::milliseconds limit = kLongWait) const {
        // Counts from the start of the record, not from this call: with two matches already there,
        // waiting for one more needs a `count` of 3. Extra matches also satisfy it.
        return port::testing::eventually([&] { return recordsOf(eventOrPath).size() >= count; }, limit,
                                         std::chrono::milliseconds(5));
    }

private:
    // Must stay ahead of the members that the constructor's body fills, as the paths are all built
    // from it.
    const std::string m_folder;
    std::unique_ptr<port::testing::Process> m_process;
    std::mutex m_mutex;
    std::string m_url;
    bool m_ready = false;
};

}  // namespace cloudteststack

#endif

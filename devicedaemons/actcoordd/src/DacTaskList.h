// An ordered, locked map from (component id, task id) to shared entries.
// Every operation holds the list's mutex for that operation only; an entry
// once inserted is never replaced.
#ifndef ACTCOORDD_DAC_TASK_LIST_H
#define ACTCOORDD_DAC_TASK_LIST_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace dac {

using DacTaskKey = std::pair<std::string, std::string>;  // (component id, task id)

template <typename Entry>
class DacTaskList {
public:
    std::shared_ptr<Entry> find(const DacTaskKey& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second;
    }
    // Keeps an existing entry; returns whether `entry` went in.
    bool insert(const DacTaskKey& key, std::shared_ptr<Entry> entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.emplace(key, std::move(entry)).second;
    }
    void erase(const DacTaskKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.erase(key);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.empty();
    }
    std::vector<std::shared_ptr<Entry>> copy() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<Entry>> out;
        out.reserve(entries_.size());
        for (const auto& item : entries_) out.push_back(item.second);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::map<DacTaskKey, std::shared_ptr<Entry>> entries_;
};

}  // namespace dac
}  // namespace corvane

#endif

// Two-way maps between byte strings and unsigned values, opened from a
// stored dictionary of any kind by the identifier in its buffer.
#ifndef COMPACT_UTIL_TRIE_BIMAP_H
#define COMPACT_UTIL_TRIE_BIMAP_H

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cmpx_export.h"
#include "compact/serialization/data_holder.h"
#include "compact_generated.h"

namespace compact {
namespace util {

class TrieIterator;

class CMPX_EXPORT TrieBiMap {
public:
    virtual ~TrieBiMap();
    // (found, value) of a string.
    virtual std::pair<bool, uint32_t> find(const std::string &key) const = 0;
    // The string of a value.
    virtual std::string find(unsigned int value) const = 0;
    // Number of entries; ids run from 0 to size() - 1.
    virtual unsigned int size() const = 0;
    // The value of the entry with an id.
    virtual unsigned int getNthLabel(unsigned int id) const = 0;

    TrieIterator begin() const;
    TrieIterator end() const;

    // A "TRIE" or "DVTR" buffer as the map it stores; the map keeps the
    // buffer's bytes alive.
    static std::unique_ptr<TrieBiMap> loadConcreteObjectFromFile(const std::string &path);
    static std::unique_ptr<TrieBiMap> loadConcreteObjectFromStream(std::istream &in);
};

// Walks a map's entries by id; valid while its map lives.
class CMPX_EXPORT TrieIterator {
public:
    explicit TrieIterator(const TrieBiMap &map);
    TrieIterator(const TrieBiMap &map, unsigned int id);

    unsigned int id() const { return id_; }
    unsigned int label() const { return label_; }
    TrieIterator &operator++();
    bool operator==(const TrieIterator &other) const { return &map_ == &other.map_ && id_ == other.id_; }
    bool operator!=(const TrieIterator &other) const { return !(*this == other); }

private:
    const TrieBiMap &map_;
    unsigned int id_;
    unsigned int label_ = 0;
};

// A map that answers a default value for every string its wrapped map does
// not hold.
class CMPX_EXPORT DefaultValueTrie : public TrieBiMap {
public:
    DefaultValueTrie(int defaultValue, std::shared_ptr<TrieBiMap> &trie);
    explicit DefaultValueTrie(const std::string &path);
    explicit DefaultValueTrie(std::istream &in);
    // Over a verified record whose bytes `holder` keeps alive.
    DefaultValueTrie(const serialization::DefaultValueTrieData *data,
                     std::shared_ptr<serialization::DataHolder> holder);
    ~DefaultValueTrie() override;

    std::pair<bool, uint32_t> find(const std::string &key) const override;
    std::string find(unsigned int value) const override;
    unsigned int size() const override;
    unsigned int getNthLabel(unsigned int id) const override;

    int getDefaultValue() const { return defaultValue_; }

    void initialize(const serialization::DefaultValueTrieData *data);
    std::unique_ptr<serialization::DefaultValueTrieDataT> toDefaultValueTrieDataT() const;
    void write(const std::string &path) const;
    void write(std::ostream &out) const;

private:
    std::shared_ptr<serialization::DataHolder> holder_;
    int defaultValue_ = 0;
    std::shared_ptr<TrieBiMap> trie_;
};

}  // namespace util
}  // namespace compact

#endif

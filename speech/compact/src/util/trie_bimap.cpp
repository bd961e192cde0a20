/*
 * Loads string-to-number tries from a path or stream, choosing the concrete type by the file id
 * stored with the bytes, and implements a wrapper that turns failed key lookups into a default
 * value. Loading yields a holder for the bytes and a typed root inside them; both go to the trie's
 * constructor together, because the trie reads from those bytes. Iteration walks ids from 0 up to
 * size() and asks the map for the label at each step.
 */
#include "compact/util/trie_bimap.h"

#include <stdexcept>

#include "compact/serialization/transform.h"
#include "compact/util/louds_trie.h"

namespace compact {
namespace util {
namespace {

using serialization::kUtilUnit;
using serialization::requireNotNull;

// These numbers end up in the message of a failed null check, so changing one changes the error
// text.
constexpr int kLineNullTable = 152;
constexpr int kLineNullTrie = 153;
// The wrapped map's type as the stored form's writers name it.
constexpr const char *kWrappedTypeName = "NSt6__ndk110shared_ptrIN7compact4util9TrieBiMapEEE";

// The id is matched before a typed root is requested, since each id goes with a different record
// type. An id that matches neither branch throws with the id quoted.
std::unique_ptr<TrieBiMap> loadHeld(const serialization::HeldBuffer &held) {
    if (held.fileId == serialization::kTrieId) {
        const auto *root = serialization::loadFileFromHolder<serialization::LoudsTrieData>(held.holder);
        return std::make_unique<LoudsTrie>(root, held.holder);
    }
    if (held.fileId == serialization::kDefaultValueTrieId) {
        const auto *root = serialization::loadFileFromHolder<serialization::DefaultValueTrieData>(held.holder);
        return std::make_unique<DefaultValueTrie>(root, held.holder);
    }
    throw std::runtime_error("loadFromHolder: File id " + held.fileId + " not recognized");
}

}  // namespace

TrieBiMap::~TrieBiMap() = default;

TrieIterator TrieBiMap::begin() const {
    return TrieIterator(*this);
}

TrieIterator TrieBiMap::end() const {
    return TrieIterator(*this, size());
}

std::unique_ptr<TrieBiMap> TrieBiMap::loadConcreteObjectFromFile(const std::string &path) {
    return loadHeld(serialization::loadFileReturnFileId(path));
}

std::unique_ptr<TrieBiMap> TrieBiMap::loadConcreteObjectFromStream(std::istream &in) {
    return loadHeld(serialization::loadStreamReturnFileId(in));
}

TrieIterator::TrieIterator(const TrieBiMap &map) : TrieIterator(map, 0) {}

// The bound check matters for end() and for begin() on an empty map: both pass an id equal to
// size(), for which there is no label to fetch.
TrieIterator::TrieIterator(const TrieBiMap &map, unsigned int id) : map_(map), id_(id) {
    if (id_ < map_.size()) {
        label_ = map_.getNthLabel(id_);
    }
}

TrieIterator &TrieIterator::operator++() {
    ++id_;
    // Stepping past the last entry sets the label to 0 without asking the map: with three entries,
    // id 2 advances to id 3 and label 0.
    label_ = id_ < map_.size() ? map_.getNthLabel(id_) : 0;
    return *this;
}

// No holder comes in here, so the wrapped trie must keep its own bytes alive.
DefaultValueTrie::DefaultValueTrie(int defaultValue, std::shared_ptr<TrieBiMap> &trie)
    : defaultValue_(defaultValue), trie_(trie) {}

DefaultValueTrie::DefaultValueTrie(const std::string &path) {
    initialize(serialization::loadFromHolder<serialization::DefaultValueTrieData>(path, holder_));
}

DefaultValueTrie::DefaultValueTrie(std::istream &in) {
    initialize(serialization::loadFromStream<serialization::DefaultValueTrieData>(in, holder_));
}

DefaultValueTrie::DefaultValueTrie(const serialization::DefaultValueTrieData *data,
                                   std::shared_ptr<serialization::DataHolder> holder)
    : holder_(std::move(holder)) {
    initialize(data);
}

DefaultValueTrie::~DefaultValueTrie() = default;

// The union tag is tested before the typed accessor is used, because FlatBuffers returns null from
// that accessor when the tag differs.
void DefaultValueTrie::initialize(const serialization::DefaultValueTrieData *data) {
    requireNotNull(data, kUtilUnit, kLineNullTable);
    requireNotNull(data->trie(), kUtilUnit, kLineNullTrie);
    defaultValue_ = data->default_value();
    const auto tag = data->trie_type();
    if (tag != serialization::TrieBiMapData::LoudsTrieData) {
        throw std::invalid_argument("cannot construct a TrieBiMap from underlying type " +
                                    std::to_string(static_cast<int>(tag)));
    }
    // This object's holder keeps the nested trie's bytes alive.
    trie_ = std::make_shared<LoudsTrie>(data->trie_as_LoudsTrieData(), nullptr);
}

// A miss is reported as a hit, so the flag is true for an unknown key too. The signed default is
// converted modulo 2^32: -1 comes back as 4294967295.
std::pair<bool, uint32_t> DefaultValueTrie::find(const std::string &key) const {
    const auto answer = trie_->find(key);
    if (answer.first) {
        return answer;
    }
    return {true, static_cast<uint32_t>(defaultValue_)};
}

std::string DefaultValueTrie::find(unsigned int value) const {
    return trie_->find(value);
}

unsigned int DefaultValueTrie::size() const {
    return trie_->size();
}

unsigned int DefaultValueTrie::getNthLabel(unsigned int id) const {
    return trie_->getNthLabel(id);
}

// Only a wrapped LoudsTrie can be stored, which matches the one tag that initialize accepts.
// Wrapping one DefaultValueTrie in another therefore works for lookups but throws here.
std::unique_ptr<serialization::DefaultValueTrieDataT> DefaultValueTrie::toDefaultValueTrieDataT() const {
    const auto *louds = dynamic_cast<const LoudsTrie *>(trie_.get());
    if (louds == nullptr) {
        throw std::invalid_argument(std::string("type ") + kWrappedTypeName + " is not supported");
    }
    auto data = std::make_unique<serialization::DefaultValueTrieDataT>();
    data->default_value = defaultValue_;
    // Set derives the union's tag from the type of the object moved in, so the tag is not assigned
    // separately.
    data->trie.Set(std::move(*louds->toLoudsTrieDataT()));
    return data;
}

void DefaultValueTrie::write(const std::string &path) const {
    serialization::writeToPath(*toDefaultValueTrieDataT(), serialization::kDefaultValueTrieId, path);
}

void DefaultValueTrie::write(std::ostream &out) const {
    serialization::writeToStream(*toDefaultValueTrieDataT(), serialization::kDefaultValueTrieId, out);
}

}  // namespace util
}  // namespace compact

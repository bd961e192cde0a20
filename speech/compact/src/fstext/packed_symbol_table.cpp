/*
 * Serves a symbol table from a read-only packed trie plus a set of symbols added at run time. The
 * key of a packed symbol is the table's lowest key plus the symbol's label in the trie. Lookups
 * ask the trie first and the added symbols second, and adding goes through the same lookups to
 * turn down a text or key that is taken. Copies can share the packed part, while added symbols
 * belong to one state and are not written out.
 */
#include "compact/fstext/packed_symbol_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "compact/logger.h"
#include "compact/serialization/transform.h"

namespace compact {
namespace fstext {
namespace {

StreamLogger gLogger(std::cout, Logger::DEBUG);

// Name returns a reference to this string, so it has to outlive every table.
const std::string kName = "<unspecified>";

// Keys are 64-bit two's complement: sums wrap rather than overflow.
int64_t wrappingAdd(int64_t a, uint64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
}
constexpr size_t kIdentifierEnd = 12;
constexpr size_t kIdentifierOffset = 8;

}  // namespace

PackedSymbolTableImpl::PackedSymbolTableImpl(std::istream &in) {
    const auto *table = serialization::loadFromStream<serialization::PackedSymbolTableData>(in, holder_);
    // The table's holder keeps the trie's bytes alive.
    trie_ = std::make_shared<util::LoudsTrie>(table->trie(), nullptr);
    minKey_ = table->min_key();
    maxKey_ = table->max_key();
}

std::unique_ptr<serialization::PackedSymbolTableDataT> PackedSymbolTableImpl::toPackedSymbolTableDataT() const {
    auto data = std::make_unique<serialization::PackedSymbolTableDataT>();
    data->min_key = minKey_;
    data->max_key = maxKey_;
    data->trie = trie_->toLoudsTrieDataT();
    return data;
}

// availableKey_ reads packed before impl_ takes it over. This relies on availableKey_ being
// declared ahead of impl_, as members are initialised in declaration order.
PackedSymbolTableState::PackedSymbolTableState(std::shared_ptr<PackedSymbolTableImpl> packed)
    : availableKey_(wrappingAdd(packed->maxKey(), 1)), impl_(std::move(packed)) {}

// Without newImpl the copy shares the packed part. The added symbols are copied either way, so
// later additions to one state do not show in the other.
std::unique_ptr<PackedSymbolTableState> PackedSymbolTableState::copyState(bool newImpl) const {
    auto packed = newImpl ? std::make_shared<PackedSymbolTableImpl>(*impl_) : impl_;
    auto copy = std::make_unique<PackedSymbolTableState>(std::move(packed));
    copy->dynamicSymbols_ = dynamicSymbols_;
    copy->dynamicKeys_ = dynamicKeys_;
    // The constructor set this from the packed keys alone; without the copy, the next free key
    // could be one that an added symbol holds.
    copy->availableKey_ = availableKey_;
    return copy;
}

bool PackedSymbolTableState::Write(std::ostream &strm) const {
    if (!dynamicSymbols_.empty()) {
        gLogger.log(Logger::WARNING, "Additional dynamic symbols that were added to this table will not be serialized.");
    }
    serialization::writeToStream(*impl_->toPackedSymbolTableDataT(), serialization::kPackedSymbolTableId, strm);
    return true;
}

// Returns the key under which the symbol is found afterwards, which is the old key if the text is
// known already. A key that is taken, or kNoSymbol itself, gives kNoSymbol and changes nothing.
int64_t PackedSymbolTableState::AddSymbol(SymbolType symbol, int64_t key) {
    if (key == fst::kNoSymbol) {
        return fst::kNoSymbol;
    }
    const std::string text(symbol);
    const int64_t existing = Find(symbol);
    if (existing != fst::kNoSymbol) {
        gLogger.log(Logger::INFO, "SymbolTable::AddSymbol: symbol = " + text +
                                      " already in PackedSymbolTable with key = " + std::to_string(existing) +
                                      " but supplied new key = " + std::to_string(key) + " (ignoring new key)");
        return existing;
    }
    const std::string current = findHelper(key);
    if (!current.empty()) {
        gLogger.log(Logger::INFO, "SymbolTable::AddSymbol: key = " + std::to_string(key) +
                                      " already in PackedSymbolTable with symbol = " + current +
                                      " but supplied new symbol = " + text + " (ignoring new symbol)");
        return fst::kNoSymbol;
    }
    // A key held by a symbol with an empty text has no text to report, but
    // it is taken all the same.
    if (!dynamicSymbols_.insert(DynamicSymbol{text, key}).second) {
        return fst::kNoSymbol;
    }
    dynamicKeys_.push_back(key);
    // With 10 as the next free key, adding key 20 moves it to 21, and adding key 5 moves it to 11.
    availableKey_ = wrappingAdd(std::max(availableKey_, key), 1);
    return key;
}

int64_t PackedSymbolTableState::AddSymbol(SymbolType symbol) {
    return AddSymbol(symbol, AvailableKey());
}

void PackedSymbolTableState::AddTable(const fst::SymbolTable &) {
    throw std::logic_error("AddTable unimplemented, PackedSymbolTable is unmodifiable");
}

// An empty result means that no text was found. A key inside the packed range that has no packed
// symbol goes on to the added ones, because AddSymbol may have filled that gap.
std::string PackedSymbolTableState::findHelper(int64_t key) const {
    if (impl_->minKey() <= key && key <= impl_->maxKey()) {
        // Subtracts as unsigned, since the distance between two int64 keys can overflow a signed
        // result. With a lowest key of 100, key 103 is label 3.
        const auto label = static_cast<unsigned int>(uint64_t(key) - uint64_t(impl_->minKey()));
        std::string text = impl_->trie().find(label);
        // The trie answers a label that no symbol carries with its first
        // string: only a text that maps back to the label is the key's.
        if (!text.empty() && impl_->trie().find(text) == std::make_pair(true, uint32_t(label))) {
            return text;
        }
    }
    const auto &byKey = dynamicSymbols_.get<0>();
    const auto found = byKey.find(key);
    return found == byKey.end() ? std::string() : found->symbol;
}

std::string PackedSymbolTableState::Find(int64_t key) const {
    return findHelper(key);
}

int64_t PackedSymbolTableState::Find(SymbolType symbol) const {
    const std::string text(symbol);
    const auto packed = impl_->trie().find(text);
    if (packed.first) {
        const int64_t key = wrappingAdd(impl_->minKey(), packed.second);
        // A lowest key below zero can make a packed key equal kNoSymbol, which callers would read
        // as "not found"; the search then goes on to the added symbols.
        if (key != fst::kNoSymbol) {
            return key;
        }
    }
    const auto &byText = dynamicSymbols_.get<1>();
    const auto found = byText.find(text);
    return found == byText.end() ? fst::kNoSymbol : found->key;
}

// Positions run through the packed symbols first, then the added ones in the order they came: with
// 100 packed symbols, position 102 is dynamicKeys_[2]. A negative position turns into a huge
// unsigned one and ends as kNoSymbol.
int64_t PackedSymbolTableState::GetNthKey(ssize_t pos) const {
    const uint64_t position = static_cast<uint64_t>(pos);
    const uint64_t packed = impl_->trie().size();
    if (position < packed) {
        return wrappingAdd(impl_->minKey(), impl_->trie().getNthLabel(static_cast<unsigned int>(position)));
    }
    if (position - packed >= dynamicKeys_.size()) {
        return fst::kNoSymbol;
    }
    return dynamicKeys_[position - packed];
}

const std::string &PackedSymbolTableState::Name() const {
    return kName;
}

const std::string &PackedSymbolTableState::CheckSum() const {
    throw std::logic_error("CheckSym unimplemented, PackedSymbolTable is unmodifiable");
}

const std::string &PackedSymbolTableState::LabeledCheckSum() const {
    throw std::logic_error("LabeledCheckSum unimplemented, PackedSymbolTable is unmodifiable");
}

// A plain sum will do, because AddSymbol does not add a text that Find already knows.
size_t PackedSymbolTableState::NumSymbols() const {
    return impl_->trie().size() + dynamicSymbols_.size();
}

PackedSymbolTable::PackedSymbolTable(std::shared_ptr<PackedSymbolTableState> state)
    : fst::OwnSymbolTable(std::move(state)) {}

namespace {

std::shared_ptr<PackedSymbolTableState> loadState(std::istream &in) {
    return std::make_shared<PackedSymbolTableState>(std::make_shared<PackedSymbolTableImpl>(in));
}

// The stream closes when this returns, so later lookups depend on the bytes kept in the holder,
// not on the file.
std::shared_ptr<PackedSymbolTableState> loadState(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return loadState(in);
}

}  // namespace

PackedSymbolTable::PackedSymbolTable(const std::string &path) : PackedSymbolTable(loadState(path)) {}

PackedSymbolTable::~PackedSymbolTable() = default;

PackedSymbolTable *PackedSymbolTable::Read(std::istream &in) {
    return new PackedSymbolTable(loadState(in));
}

// Looks only at the first 12 bytes and expects the identifier in bytes 8 to 11. A file that cannot
// be opened or is shorter than that gives false, not an error.
bool PackedSymbolTable::isPackedSymbolTable(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[kIdentifierEnd];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got == static_cast<ssize_t>(kIdentifierEnd) &&
           std::string(head + kIdentifierOffset, kIdentifierEnd - kIdentifierOffset) == "PKSM";
}

// The new table is the caller's to delete; newImpl decides whether the packed part is shared, as
// in copyState.
fst::SymbolTable *PackedSymbolTable::Copy(bool newImpl) const {
    return new PackedSymbolTable(std::shared_ptr<PackedSymbolTableState>(Impl<PackedSymbolTableState>()->copyState(newImpl)));
}

std::string PackedSymbolTable::FindHelper(int64_t key) const {
    return Impl<PackedSymbolTableState>()->findHelper(key);
}

}  // namespace fstext
}  // namespace compact

/*
 * Loads symbol tables and symbol sets from text files, packed tables and FST headers. Text input
 * is read line by line, with the line number kept for error messages. A core vocabulary, when
 * given and not empty, filters a symbol table: text entries outside it are dropped while reading,
 * and a packed table is wrapped in a mask. Sets come from a core vocabulary, the symbol column of
 * a text table, or the input symbols of an FST.
 */
#include "ravix/fstext/symbol_sources.h"

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "compact/fstext/packed_symbol_table.h"
#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/fstext/masked_symbol_table.h"
#include "ravix/system/files.h"
#include "ravix/system/system_utils.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

const char kFilterNote[] = "It will be used as a filter of symbol file.";

// White space as the C locale's isspace sees it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool hasBlank(const std::string& text) {
  for (const char c : text) {
    if (isBlank(c)) return true;
  }
  return false;
}

// "symbol key" with the key the last token: the symbol is everything before
// the blanks in front of it (inner blanks kept, at least one character, no
// line break characters), trailing blanks are dropped.
bool splitSymbolLine(const std::string& line, std::string* symbol, std::string* key) {
  // For "New York 7 " the size is 11: end drops to 10, keyStart stops at 9 and symbolEnd at 8,
  // which gives the symbol "New York" and the key "7".
  size_t end = line.size();
  while (end > 0 && isBlank(line[end - 1])) --end;
  size_t keyStart = end;
  while (keyStart > 0 && !isBlank(line[keyStart - 1])) --keyStart;
  // The first case is a line of blanks only, the second a lone token with nothing in front of it.
  if (keyStart == end || keyStart == 0) return false;
  size_t symbolEnd = keyStart;
  while (symbolEnd > 0 && isBlank(line[symbolEnd - 1])) --symbolEnd;
  // Only blanks stand before the key, as in " 7".
  if (symbolEnd == 0) return false;
  *symbol = line.substr(0, symbolEnd);
  // getline splits at "\n" alone, so a carriage return can still sit inside the symbol.
  if (symbol->find_first_of("\r\n") != std::string::npos) return false;
  *key = line.substr(keyStart, end - keyStart);
  return true;
}

bool parseKey(const std::string& text, int64_t* key) {
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good key.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Rejects overflow, text without digits and trailing characters: "12x" stops at the "x" and
  // fails.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *key = value;
  return true;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string lineError(const std::string& fileName, int64_t line, const char* what) {
  return format("Error parsing file %s (line %lld): %s", fileName.c_str(), static_cast<long long>(line), what);
}

// Has to run before the entry is added, or each entry would be reported as its own duplicate. It
// only warns; the caller goes on to add the symbol.
void warnDuplicates(const fst::SymbolTable& table, const std::string& fileName, const std::string& symbol,
                    int64_t key) {
  if (table.Find(symbol) != fst::kNoSymbol) {
    util::logMessage(util::LOG_WARN, "symbol file " + quoted(fileName) +
                                         " contains more than one token with the same name " + quoted(symbol) +
                                         " value: " + std::to_string(key));
  }
  // Find by key gives an empty string for an absent key.
  if (!table.Find(key).empty()) {
    util::logMessage(util::LOG_WARN, "symbol file " + quoted(fileName) + " contains more than one id with the same value  " +
                                         std::to_string(key) + " symbol: " + quoted(symbol));
  }
}

CoreVocabulary readCoreVocabularyFile(const std::string& fileName) {
  const auto in = read(fileName);
  return readCoreVocabulary(*in, fileName);
}

// The bytes of the FST file, or of standard input for an empty path.
std::string fstFileBytes(const std::string& path) {
  if (path.empty()) return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    util::logMessage(util::LOG_ERROR, "Fst::Read: Can't open file: " + path);
    throw std::runtime_error("Could not read FST: " + path);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input symbols announced by the FST file's header: they follow the
// header itself, so the arcs need not be read. Every length in the header
// is checked against the file before the library sizes anything from it.
std::unique_ptr<fst::SymbolTable> readFstInputSymbols(const std::string& path) {
  const std::string source = path.empty() ? "standard input" : path;
  const std::string bytes = fstFileBytes(path);
  // Turns a bounds failure into the same message as the other read failures, with the path in it.
  try {
    checkFstHeaderBounds(bytes.data(), bytes.size());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Could not read FST: " + path);
  }
  std::istringstream stream(bytes);
  fst::FstHeader header;
  if (!header.Read(stream, source)) throw std::runtime_error("Could not read FST: " + path);
  if (!(header.GetFlags() & fst::FstHeader::HAS_ISYMBOLS)) {
    throw std::runtime_error("No input symbol table attached to FST: " + path);
  }
  // Header.Read has left the stream just behind the header, where the input symbols start, so the
  // two reads must stay in this order.
  std::unique_ptr<fst::SymbolTable> symbols(fst::SymbolTable::Read(stream, source));
  if (!symbols) throw std::runtime_error("Could not read FST: " + path);
  return symbols;
}

// "<s>" and "<>" count as markup, a single "<" does not. The empty check must come first, as
// front() on an empty string is undefined.
bool isMarkup(const std::string& symbol) { return !symbol.empty() && symbol.front() == '<' && symbol.back() == '>'; }

SymbolSet fstSymbolSet(const std::string& path) {
  const auto symbols = readFstInputSymbols(path);
  // The symbol of key 1 marks symbols that are no words. Without one,
  // nothing is skipped for it (an empty marker is in every text).
  const std::string marker = symbols->Find(1);
  SymbolSet set;
  for (const auto& item : *symbols) {
    const std::string symbol = item.Symbol();
    // The marker may stand anywhere in the symbol, so with marker "#" both "#" and "a#1" are left
    // out.
    if (!marker.empty() && symbol.find(marker) != std::string::npos) continue;
    if (isMarkup(symbol)) continue;
    set.insert(symbol);
  }
  return set;
}

}  // namespace

CoreVocabulary readCoreVocabulary(std::istream& in, const std::string& fileName) {
  CoreVocabulary vocabulary;
  std::string line;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() && !in.eof()) {
      throw std::runtime_error(
          format("Error parsing core vocab symbol file with empty line. line %lld", static_cast<long long>(number)));
    }
    // A carriage return counts as blank, so a file with "\r\n" line ends is rejected at its first
    // line.
    if (hasBlank(line)) {
      throw std::runtime_error(format("Error parsing file. The file: %s (line %lld) is in invalid line format, this "
                                      "file should only contains one symbol in each line",
                                      fileName.c_str(), static_cast<long long>(number)));
    }
    vocabulary.insert(line);
  }
  util::logMessage(util::LOG_INFO, "Core vocab file " + fileName + " loaded." + kFilterNote);
  return vocabulary;
}

// Builds a table named after the file. Any malformed line throws and the partly filled table is
// discarded, while duplicates only cause warnings.
std::unique_ptr<fst::SymbolTable> readTextSymbolTable(std::istream& in, const std::string& fileName,
                                                      const CoreVocabulary& vocabulary, bool allowNegative) {
  auto table = std::make_unique<fst::SymbolTable>(fileName);
  std::string line;
  std::string symbol;
  std::string keyText;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Empty lines are skipped here, unlike in the two vocabulary readers, but a line made only of
    // blanks still throws as invalid.
    if (line.empty()) continue;
    if (!splitSymbolLine(line, &symbol, &keyText)) {
      throw std::runtime_error(lineError(fileName, number, "invalid line format"));
    }
    // An empty vocabulary means no filter. The test comes before the key is parsed, so a bad or
    // negative key on a filtered-out symbol raises no error.
    if (!vocabulary.empty() && !vocabulary.count(symbol)) continue;
    int64_t key = 0;
    if (!parseKey(keyText, &key)) {
      throw std::runtime_error(lineError(fileName, number, "error parsing last token as an integer"));
    }
    if (!allowNegative && key < 0) throw std::runtime_error(lineError(fileName, number, "illegal negative value found"));
    warnDuplicates(*table, fileName, symbol, key);
    table->AddSymbol(symbol, key);
  }
  return table;
}

// Keeps only the symbol column. The last token must exist but is never parsed, so "word x" is
// accepted and yields "word".
SymbolSet readVocabularySymbols(std::istream& in, const std::string& fileName) {
  SymbolSet set;
  std::string line;
  std::string symbol;
  std::string key;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() && !in.eof()) {
      throw std::runtime_error(
          format("Error parsing vocab file with empty line. line %lld", static_cast<long long>(number)));
    }
    if (!splitSymbolLine(line, &symbol, &key)) {
      throw std::runtime_error(lineError(fileName, number, "invalid line format"));
    }
    set.insert(symbol);
  }
  util::logMessage(util::LOG_INFO, "Vocab file " + fileName + " loaded." + kFilterNote);
  return set;
}

SymbolTableElementsSource::~SymbolTableElementsSource() = default;

std::shared_ptr<fst::SymbolTable> SymbolTableElementsSource::load(const std::string& fileName, bool allowNegative) {
  // The empty core vocabulary name stands for loading without a filter.
  return load(fileName, "", allowNegative);
}

std::shared_ptr<fst::SymbolTable> SymbolTableElementsFileSource::load(const std::string& fileName,
                                                                      const std::string& coreVocabFileName,
                                                                      bool allowNegative) {
  CoreVocabulary vocabulary;
  // A core vocabulary file without any lines leaves this empty, which has the same effect as
  // giving no file.
  if (!coreVocabFileName.empty()) vocabulary = readCoreVocabularyFile(coreVocabFileName);
  // The packed format is tried first. allowNegative plays no part on that path; it applies only to
  // the text reader.
  if (compact::fstext::PackedSymbolTable::isPackedSymbolTable(fileName)) {
    // With a filter, a failure to load the packed table goes to the caller. Only the unfiltered
    // path below falls back to reading the file as text.
    if (!vocabulary.empty()) {
      return std::make_shared<fst::MaskedPackedSymbolTable>(
          std::make_shared<fst::MaskedPackedSymbolTable::Mask>(std::move(vocabulary)),
          std::make_unique<compact::fstext::PackedSymbolTable>(fileName));
    }
    try {
      return std::make_shared<compact::fstext::PackedSymbolTable>(fileName);
    } catch (const std::exception&) {
      util::logMessage(util::LOG_WARN, "symbol file " + quoted(fileName) +
                                           " looks like a PackedSymbolTable but could not be loaded. Falling back "
                                           "to normal load");
    }
  }
  const auto in = read(fileName);
  return readTextSymbolTable(*in, fileName, vocabulary, allowNegative);
}

SymbolSetElementsSource::~SymbolSetElementsSource() = default;

std::shared_ptr<const SymbolSet> SymbolSetElementsFileSource::load(const SymbolSetFileConfig& config) {
  switch (config.sourceType) {
    case SymbolSetFileConfig::kCoreVocabulary: {
      const CoreVocabulary vocabulary = readCoreVocabularyFile(config.path);
      return std::make_shared<const SymbolSet>(vocabulary.begin(), vocabulary.end());
    }
    case SymbolSetFileConfig::kTextSymbolTable: {
      // An empty path gives an empty set here, whereas the FST case below reads standard input for
      // it.
      if (config.path.empty()) return std::make_shared<const SymbolSet>();
      const auto in = read(config.path);
      return std::make_shared<const SymbolSet>(readVocabularySymbols(*in, config.path));
    }
    case SymbolSetFileConfig::kFst:
      return std::make_shared<const SymbolSet>(fstSymbolSet(config.path));
    default:
      throw std::logic_error("Unsupported file config source type");
  }
}

}  // namespace ravix

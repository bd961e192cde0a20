// Tables: archives of (key, value) entries named by specifiers.
//
// A wspecifier is "ark[,opt...]:name" with the options t (text), b
// (binary, the default), f (flush after each entry), nf and p. An
// rspecifier is "ark[,opt...]:name" with o (once), s, cs, p (stop quietly
// at bad data), b, t, bg and their "n" negations. An archive entry is the
// key, one blank, then the value: in binary "\0B" and the binary form, in
// text the text form. Script tables ("scp:") are recognised but not opened.
#ifndef KALDI_UTIL_KALDI_TABLE_H_
#define KALDI_UTIL_KALDI_TABLE_H_

#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/base/io-funcs.h"
#include "kaldi/util/kaldi-io.h"
#include "kaldi_export.h"

namespace kaldi {

enum WspecifierType { kNoWspecifier, kArchiveWspecifier, kScriptWspecifier, kBothWspecifier };

struct WspecifierOptions {
  bool binary = true;
  bool flush = false;
  bool permissive = false;
};

KALDI_API WspecifierType ClassifyWspecifier(const std::string &wspecifier, std::string *archive_wxfilename,
                                            std::string *script_wxfilename, WspecifierOptions *opts);

enum RspecifierType { kNoRspecifier, kArchiveRspecifier, kScriptRspecifier };

struct RspecifierOptions {
  bool once = false;
  bool sorted = false;
  bool called_sorted = false;
  bool permissive = false;
  bool background = false;
};

KALDI_API RspecifierType ClassifyRspecifier(const std::string &rspecifier, std::string *rxfilename,
                                            RspecifierOptions *opts);

namespace internal {

// Writing side of an archive: the key, the blank and the binary header.
class KALDI_API ArchiveOutput {
 public:
  // Fails with "ClassifyWspecifier: invalid wspecifier SPEC" for a bad
  // specifier; false when the file cannot be opened.
  bool Open(const std::string &wspecifier);
  bool IsOpen() const { return output_.IsOpen(); }
  bool Binary() const { return opts_.binary; }
  // Starts an entry; the value is written to the returned stream.
  std::ostream &BeginEntry(const std::string &key);
  // Ends it (flushing when asked); false when the stream failed.
  bool EndEntry();
  bool Flush();
  bool Close();

 private:
  std::string wspecifier_;
  WspecifierOptions opts_;
  Output output_;
};

// Reading side: finds each entry's key and form.
class KALDI_API ArchiveInput {
 public:
  // False (after a warning) for a bad specifier or a missing file.
  bool Open(const std::string &rspecifier);
  // Reads from the caller's stream, which must outlive the reading.
  void Attach(std::istream &stream);
  bool IsOpen() const { return stream_ != nullptr; }
  bool Permissive() const { return opts_.permissive; }
  const std::string &Name() const { return name_; }
  // Reads the next key, its blank and the binary header; false at the end.
  bool NextKey(std::string *key, bool *binary);
  std::istream &Stream() { return *stream_; }
  void Close();

 private:
  std::string name_;
  RspecifierOptions opts_;
  Input input_;
  std::istream *stream_ = nullptr;
};

}  // namespace internal

template <class Holder>
class TableWriter {
 public:
  typedef typename Holder::T T;

  TableWriter() = default;
  // Fails with "TableWriter: failed to write to SPEC" when it cannot open.
  explicit TableWriter(const std::string &wspecifier) {
    if (!Open(wspecifier)) KALDI_ERR << "TableWriter: failed to write to " << wspecifier;
  }
  ~TableWriter() {
    if (IsOpen() && !Close()) KALDI_WARN << "Error closing table writer";
  }
  TableWriter(const TableWriter &) = delete;
  TableWriter &operator=(const TableWriter &) = delete;

  // Opens (truncating); a writer kept open appends entry after entry.
  bool Open(const std::string &wspecifier) { return archive_.Open(wspecifier); }
  bool IsOpen() const { return archive_.IsOpen(); }
  // The key must be a token (non-empty, no whitespace).
  void Write(const std::string &key, const T &value) {
    if (!IsToken(key)) KALDI_ERR << "Using invalid key " << key;
    if (!IsOpen()) KALDI_ERR << "Error in TableWriter::Write: not open";
    std::ostream &os = archive_.BeginEntry(key);
    if (!Holder::Write(os, archive_.Binary(), value) || !archive_.EndEntry())
      KALDI_ERR << "Error in TableWriter::Write";
  }
  void Flush() { archive_.Flush(); }
  bool Close() { return archive_.Close(); }

 private:
  internal::ArchiveOutput archive_;
};

template <class Holder>
class SequentialTableReader {
 public:
  typedef typename Holder::T T;

  SequentialTableReader() = default;
  // Fails with "Error constructing TableReader: rspecifier is SPEC".
  explicit SequentialTableReader(const std::string &rspecifier) {
    if (!Open(rspecifier)) KALDI_ERR << "Error constructing TableReader: rspecifier is " << rspecifier;
  }
  // Reads an archive from the caller's stream (for archives held in memory).
  explicit SequentialTableReader(std::istream &stream) {
    archive_.Attach(stream);
    Next();
  }
  SequentialTableReader(const SequentialTableReader &) = delete;
  SequentialTableReader &operator=(const SequentialTableReader &) = delete;

  bool Open(const std::string &rspecifier) {
    done_ = true;
    if (!archive_.Open(rspecifier)) return false;
    Next();
    return true;
  }
  bool IsOpen() const { return archive_.IsOpen(); }
  bool Done() const { return done_; }
  const std::string &Key() const {
    if (done_) KALDI_ERR << "SequentialTableReader::Key() called after the last entry";
    return key_;
  }
  T &Value() {
    if (done_) KALDI_ERR << "SequentialTableReader::Value() called after the last entry";
    return holder_.Value();
  }
  // Moves to the next entry. Bad data is an error, or the end of the table
  // with the "p" option.
  void Next() {
    if (!archive_.IsOpen()) {
      done_ = true;
      return;
    }
    try {
      bool binary = false;
      done_ = !archive_.NextKey(&key_, &binary);
      if (!done_) holder_.Read(archive_.Stream(), binary);
    } catch (const std::runtime_error &) {
      done_ = true;
      if (!archive_.Permissive()) throw;
    }
  }
  bool Close() {
    archive_.Close();
    done_ = true;
    return true;
  }

 private:
  internal::ArchiveInput archive_;
  Holder holder_;
  std::string key_;
  bool done_ = true;
};

template <class Holder>
class RandomAccessTableReader {
 public:
  typedef typename Holder::T T;

  RandomAccessTableReader() = default;
  explicit RandomAccessTableReader(const std::string &rspecifier) {
    if (!Open(rspecifier)) KALDI_ERR << "Error opening RandomAccessTableReader object  (rspecifier is: " << rspecifier << ")";
  }
  RandomAccessTableReader(const RandomAccessTableReader &) = delete;
  RandomAccessTableReader &operator=(const RandomAccessTableReader &) = delete;

  // Reads the whole archive; a key given twice is an error.
  bool Open(const std::string &rspecifier) {
    Close();
    internal::ArchiveInput archive;
    if (!archive.Open(rspecifier)) return false;
    name_ = archive.Name();
    std::map<std::string, std::unique_ptr<Holder>> entries;
    try {
      std::string key;
      bool binary = false;
      while (archive.NextKey(&key, &binary)) {
        std::unique_ptr<Holder> holder(new Holder);
        holder->Read(archive.Stream(), binary);
        if (!entries.emplace(key, std::move(holder)).second)
          KALDI_ERR << "Duplicate key " << key << " in archive " << name_;
      }
    } catch (const std::runtime_error &) {
      if (!archive.Permissive()) throw;
    }
    entries_.swap(entries);
    open_ = true;
    return true;
  }
  bool IsOpen() const { return open_; }
  bool HasKey(const std::string &key) const { return entries_.count(key) != 0; }
  // A missing key is an error.
  const T &Value(const std::string &key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) KALDI_ERR << "Value() called but no such key " << key << " in archive " << name_;
    return it->second->Value();
  }
  bool Close() {
    entries_.clear();
    open_ = false;
    return true;
  }

 private:
  std::map<std::string, std::unique_ptr<Holder>> entries_;
  std::string name_;
  bool open_ = false;
};

}  // namespace kaldi

#endif  // KALDI_UTIL_KALDI_TABLE_H_

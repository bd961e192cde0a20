/*
 * Holds the HMM shapes that phones share: phones_ lists the phones in ascending order, phone2idx_
 * maps a phone number to an index into entries_, and an entry is a list of states whose last one
 * is the exit. A lookup goes from phone through phone2idx_ to the entry. The constructor and the
 * binary branch of Read() both finish with Check(), which throws through KALDI_ERR on a broken
 * invariant. Text input is gathered per entry by ReadText() and then passes through the
 * constructor, while binary input carries the phone map as stored.
 */
#include "kaldi/hmm/hmm-topology.h"

#include <algorithm>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

// Beyond any real phone set or HMM; larger counts in a file are lies.
constexpr int32_t kMaxPhone = 1 << 20;
// Applied separately to the entries, to the states of one entry and to the transitions of one
// state, not to their total.
constexpr int32_t kMaxCount = 1 << 16;

// KALDI_ERR throws, so a returned count lies in [0, kMaxCount] and can be given to resize()
// directly.
int32_t ReadCount(std::istream &is, bool binary, const char *what) {
  int32_t n = 0;
  ReadBasicType(is, binary, &n);
  if (n < 0 || n > kMaxCount) KALDI_ERR << "HmmTopology::Read, bad " << what << " count " << n;
  return n;
}

int32_t ParseInt(const std::string &word) {
  size_t used = 0;
  int32_t value = 0;
  try {
    value = std::stoi(word, &used);
  } catch (const std::exception &) {
    // std::stoi throws both on text without a number and on a value outside int; zeroing the
    // length sends both cases to the error below.
    used = 0;
  }
  // Comparing with the full length refuses trailing characters: "12x" converts to 12 but uses 2 of
  // its 3 characters.
  if (used == 0 || used != word.size()) KALDI_ERR << "HmmTopology::Read, expected an integer, got \"" << word << "\"";
  return value;
}

}  // namespace

HmmTopology::HmmTopology(const std::vector<TopologyEntry> &entries, const std::vector<int32_t> &phones,
                         const std::vector<int32_t> &entry_of_phone)
    : phones_(phones), entries_(entries) {
  KALDI_ASSERT(phones.size() == entry_of_phone.size());
  int32_t max_phone = phones.empty() ? 0 : *std::max_element(phones.begin(), phones.end());
  // One slot per number from 0 to the largest phone, with -1 for numbers that are no phone. Phones
  // 1, 2 and 5 give six slots, of which 0, 3 and 4 stay -1.
  phone2idx_.assign(max_phone + 1, -1);
  for (size_t i = 0; i < phones.size(); ++i) phone2idx_[phones[i]] = entry_of_phone[i];
  Check();
}

const HmmTopology::TopologyEntry &HmmTopology::TopologyForPhone(int32_t phone) const {
  // The size test must precede the lookup, as a phone beyond the largest one has no slot; a gap
  // inside the map shows up as -1.
  if (phone < 0 || static_cast<size_t>(phone) >= phone2idx_.size() || phone2idx_[phone] < 0)
    KALDI_ERR << "TopologyForPhone(), phone " << phone << " not covered.";
  return entries_[phone2idx_[phone]];
}

// Largest class plus one, so unused class numbers in between are counted too. The last state's -1
// never wins: classes 0, 1, 2, -1 give 3.
int32_t HmmTopology::NumPdfClasses(int32_t phone) const {
  int32_t max_class = -1;
  for (const HmmState &state : TopologyForPhone(phone)) max_class = std::max(max_class, state.pdf_class);
  return max_class + 1;
}

void HmmTopology::Check() const {
  if (phones_.empty()) KALDI_ERR << "HmmTopology::Check(), empty topology.";
  // Strictly ascending order is established first because the steps below rely on it: back() is
  // then the largest phone, and binary_search needs sorted input.
  for (size_t i = 0; i < phones_.size(); ++i) {
    if (phones_[i] <= 0 || (i > 0 && phones_[i] <= phones_[i - 1]))
      KALDI_ERR << "HmmTopology::Check(), phones not positive, sorted and unique.";
  }
  if (phone2idx_.size() != static_cast<size_t>(phones_.back()) + 1)
    KALDI_ERR << "HmmTopology::Check(), phone map of size " << phone2idx_.size() << " for largest phone "
              << phones_.back();
  size_t covered = 0;
  for (size_t phone = 0; phone < phone2idx_.size(); ++phone) {
    const int32_t idx = phone2idx_[phone];
    if (idx == -1) continue;
    // A mapped slot must point into entries_ and belong to a listed phone. Slot 0 therefore has to
    // be -1, since phones are positive.
    if (idx < 0 || static_cast<size_t>(idx) >= entries_.size() ||
        !std::binary_search(phones_.begin(), phones_.end(), static_cast<int32_t>(phone)))
      KALDI_ERR << "HmmTopology::Check(), bad entry index " << idx << " for phone " << phone;
    ++covered;
  }
  // Each slot counted above is a distinct listed phone and phones_ has no duplicates, so equal
  // counts mean that every listed phone has an entry.
  if (covered != phones_.size()) KALDI_ERR << "HmmTopology::Check(), a listed phone has no entry.";
  for (const TopologyEntry &entry : entries_) {
    if (entry.empty()) KALDI_ERR << "HmmTopology::Check(), empty topology entry.";
    const int32_t num_states = static_cast<int32_t>(entry.size());
    for (int32_t s = 0; s < num_states; ++s) {
      const HmmState &state = entry[s];
      const bool final = s + 1 == num_states;
      // Both properties must agree with being last: a last state with transitions or a pdf class
      // fails, and so does an earlier state lacking either.
      if (final != state.transitions.empty() || final != (state.pdf_class == -1))
        KALDI_ERR << "HmmTopology::Check(), only the last state may lack transitions and a pdf class (state "
                  << s << ")";
      // The test above ruled out just -1 for these states; this one catches the other negative
      // values, such as -2.
      if (!final && state.pdf_class < 0) KALDI_ERR << "HmmTopology::Check(), bad pdf class " << state.pdf_class;
      for (const auto &t : state.transitions) {
        // The range test is written negated so that a NaN probability, for which every comparison
        // is false, is refused as well. Zero is refused too, which keeps the logarithm taken in
        // TransitionModel finite.
        if (t.first < 0 || t.first >= num_states || !(t.second > 0 && t.second <= 1))
          KALDI_ERR << "HmmTopology::Check(), bad transition to " << t.first << " with probability " << t.second;
      }
    }
  }
}

// The binary form stores phone2idx_ itself and puts a count before each list. The text form has no
// counts or map: it lists the phones under their entry, and ReadText() rebuilds the map from that
// grouping.
void HmmTopology::Write(std::ostream &os, bool binary) const {
  WriteToken(os, binary, "<Topology>");
  if (binary) {
    WriteIntegerVector(os, binary, phones_);
    WriteIntegerVector(os, binary, phone2idx_);
    WriteBasicType<int32_t>(os, binary, static_cast<int32_t>(entries_.size()));
    for (const TopologyEntry &entry : entries_) {
      WriteBasicType<int32_t>(os, binary, static_cast<int32_t>(entry.size()));
      for (const HmmState &state : entry) {
        WriteBasicType<int32_t>(os, binary, state.pdf_class);
        WriteBasicType<int32_t>(os, binary, static_cast<int32_t>(state.transitions.size()));
        for (const auto &t : state.transitions) {
          WriteBasicType<int32_t>(os, binary, t.first);
          WriteBasicType<float>(os, binary, t.second);
        }
      }
    }
  } else {
    os << "\n";
    for (size_t e = 0; e < entries_.size(); ++e) {
      WriteToken(os, binary, "<TopologyEntry>");
      os << "\n";
      WriteToken(os, binary, "<ForPhones>");
      os << "\n";
      // Scans all phones for each entry, so they come out in ascending order. An entry that no
      // phone uses gets an empty list, which ReadText() accepts, keeping the entry indices
      // unchanged.
      for (int32_t phone : phones_)
        if (phone2idx_[phone] == static_cast<int32_t>(e)) os << phone << " ";
      os << "\n";
      WriteToken(os, binary, "</ForPhones>");
      os << "\n";
      for (size_t s = 0; s < entries_[e].size(); ++s) {
        const HmmState &state = entries_[e][s];
        WriteToken(os, binary, "<State>");
        WriteBasicType<int32_t>(os, binary, static_cast<int32_t>(s));
        // The last state's -1 is expressed by leaving the token out; on reading, the state then
        // keeps HmmState's initial pdf_class, which has to be -1 to pass Check().
        if (state.pdf_class != -1) {
          WriteToken(os, binary, "<PdfClass>");
          WriteBasicType<int32_t>(os, binary, state.pdf_class);
        }
        for (const auto &t : state.transitions) {
          WriteToken(os, binary, "<Transition>");
          WriteBasicType<int32_t>(os, binary, t.first);
          WriteBasicType<float>(os, binary, t.second);
        }
        WriteToken(os, binary, "</State>");
        os << "\n";
      }
      WriteToken(os, binary, "</TopologyEntry>");
      os << "\n";
    }
  }
  WriteToken(os, binary, "</Topology>");
  if (!binary) os << "\n";
}

void HmmTopology::ReadText(std::istream &is) {
  std::string token;
  std::vector<TopologyEntry> entries;
  std::vector<std::vector<int32_t>> phones_of_entry;
  for (ReadToken(is, false, &token); token != "</Topology>"; ReadToken(is, false, &token)) {
    if (token != "<TopologyEntry>") KALDI_ERR << "Reading HmmTopology object, expected <TopologyEntry>, got " << token;
    ExpectToken(is, false, "<ForPhones>");
    std::vector<int32_t> phones;
    for (ReadToken(is, false, &token); token != "</ForPhones>"; ReadToken(is, false, &token))
      phones.push_back(ParseInt(token));
    TopologyEntry entry;
    for (ReadToken(is, false, &token); token != "</TopologyEntry>"; ReadToken(is, false, &token)) {
      if (token != "<State>") KALDI_ERR << "Reading HmmTopology object, expected <State>, got " << token;
      int32_t index = 0;
      ReadBasicType(is, false, &index);
      // Transitions name their destination by position in the entry, so a state's written index
      // must equal the number of states already read.
      if (index != static_cast<int32_t>(entry.size()))
        KALDI_ERR << "Reading HmmTopology object, states out of order: " << index;
      HmmState state;
      for (ReadToken(is, false, &token); token != "</State>"; ReadToken(is, false, &token)) {
        if (token == "<PdfClass>") {
          ReadBasicType(is, false, &state.pdf_class);
        } else if (token == "<Transition>") {
          std::pair<int32_t, float> t;
          ReadBasicType(is, false, &t.first);
          ReadBasicType(is, false, &t.second);
          state.transitions.push_back(t);
        } else {
          KALDI_ERR << "Reading HmmTopology object, unexpected token " << token;
        }
      }
      entry.push_back(state);
    }
    entries.push_back(entry);
    phones_of_entry.push_back(phones);
  }
  std::vector<int32_t> phones, entry_of_phone;
  for (size_t e = 0; e < phones_of_entry.size(); ++e) {
    for (int32_t phone : phones_of_entry[e]) {
      // Has to come before the constructor call, which allocates a map as long as the largest
      // phone and indexes it by phone before Check() runs.
      if (phone <= 0 || phone > kMaxPhone) KALDI_ERR << "Reading HmmTopology object, bad phone " << phone;
      phones.push_back(phone);
      entry_of_phone.push_back(static_cast<int32_t>(e));
    }
  }
  std::vector<size_t> order(phones.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions rather than phones so that both parallel lists can be reordered alike. Phones
  // 3, 1, 2 with entries 0, 0, 1 give the order 1, 2, 0, hence phones 1, 2, 3 with entries 0, 1,
  // 0. A phone listed twice ends up next to its duplicate and fails in Check().
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return phones[a] < phones[b]; });
  std::vector<int32_t> sorted_phones, sorted_entries;
  for (size_t i : order) {
    sorted_phones.push_back(phones[i]);
    sorted_entries.push_back(entry_of_phone[i]);
  }
  *this = HmmTopology(entries, sorted_phones, sorted_entries);
}

void HmmTopology::Read(std::istream &is, bool binary) {
  ExpectToken(is, binary, "<Topology>");
  if (!binary) {
    ReadText(is);
    return;
  }
  // Filled in place of *this, so an error thrown midway leaves the current topology as it was.
  HmmTopology read;
  ReadIntegerVector(is, binary, &read.phones_);
  ReadIntegerVector(is, binary, &read.phone2idx_);
  if (read.phone2idx_.size() > static_cast<size_t>(kMaxPhone))
    KALDI_ERR << "HmmTopology::Read, implausible phone map size " << read.phone2idx_.size();
  read.entries_.resize(ReadCount(is, binary, "entry"));
  for (TopologyEntry &entry : read.entries_) {
    entry.resize(ReadCount(is, binary, "state"));
    for (HmmState &state : entry) {
      ReadBasicType(is, binary, &state.pdf_class);
      state.transitions.resize(ReadCount(is, binary, "transition"));
      for (auto &t : state.transitions) {
        ReadBasicType(is, binary, &t.first);
        ReadBasicType(is, binary, &t.second);
      }
    }
  }
  ExpectToken(is, binary, "</Topology>");
  // The stored map and the state data come straight from the stream, so they are verified before
  // being copied into *this.
  read.Check();
  *this = read;
}

}  // namespace kaldi

// Line syntax of the legacy key = value format.
//
// The format is defined by these ECMAScript patterns, each matched against a
// whole line:
//   stripping:   ^\s*(.*[^\s]|\s*)\s*$      (the line becomes group 1, or empty)
//   include:     ^INCLUDE\s+"([^"]+)"$
//   assignment:  ^([^#=\s]+)\s*=(.*)$
//   string:      ^"([^"]*)"$
//   integer:     ^([-+]?\d+)$
//   float:       ^([-+]?\d*\.\d+([eE][-+]?\d+)?)$
// The standard library's regex engine recurses once per character, so a
// long line (a few tens of kilobytes) overflows the stack and kills the
// process. These matchers give the same answers without recursion.
#pragma once

#include <string>

namespace ravix {
namespace config {
namespace legacy_syntax {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// What "." refuses: the line terminators.
inline bool IsLineTerminator(char c) { return c == '\n' || c == '\r'; }

inline std::string Strip(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsSpace(text[begin])) ++begin;
  if (begin == text.size()) return std::string();
  size_t end = text.size();
  while (IsSpace(text[end - 1])) --end;
  for (size_t i = begin; i < end; ++i) {
    if (IsLineTerminator(text[i])) return std::string();  // the pattern does not match
  }
  return text.substr(begin, end - begin);
}

inline bool MatchInclude(const std::string& line, std::string& path) {
  static const char kWord[] = "INCLUDE";
  const size_t word = sizeof(kWord) - 1;
  if (line.compare(0, word, kWord) != 0) return false;
  size_t i = word;
  while (i < line.size() && IsSpace(line[i])) ++i;
  if (i == word || i >= line.size() || line[i] != '"') return false;
  const size_t open = i;
  if (line.size() < open + 3 || line.back() != '"') return false;
  for (size_t j = open + 1; j + 1 < line.size(); ++j) {
    if (line[j] == '"') return false;
  }
  path = line.substr(open + 1, line.size() - open - 2);
  return true;
}

inline bool MatchAssignment(const std::string& line, std::string& key, std::string& value) {
  size_t i = 0;
  while (i < line.size() && line[i] != '#' && line[i] != '=' && !IsSpace(line[i])) ++i;
  if (i == 0) return false;
  size_t j = i;
  while (j < line.size() && IsSpace(line[j])) ++j;
  if (j >= line.size() || line[j] != '=') return false;
  for (size_t k = j + 1; k < line.size(); ++k) {
    if (IsLineTerminator(line[k])) return false;
  }
  key = line.substr(0, i);
  value = line.substr(j + 1);
  return true;
}

inline bool MatchString(const std::string& text, std::string& content) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '"') return false;
  }
  content = text.substr(1, text.size() - 2);
  return true;
}

inline bool MatchInteger(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

inline bool MatchFloat(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  while (i < text.size() && IsDigit(text[i])) ++i;
  if (i >= text.size() || text[i] != '.') return false;
  ++i;
  const size_t fraction = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  if (i == fraction) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t exponent = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > exponent && i == text.size();
}

}  // namespace legacy_syntax
}  // namespace config
}  // namespace ravix

#pragma once
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

// A property a fuzz target holds the code to. A violation aborts, so libFuzzer
// stops on it, writes the input out and prints the stack.
#define QV_FUZZ_CHECK(cond)                                                                    \
  do {                                                                                         \
    if (!(cond)) ::qv_fuzz::violated(#cond, __FILE__, __LINE__);                               \
  } while (0)

namespace qv_fuzz {

[[noreturn]] inline void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nproperty violated: %s\n  at %s:%d\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// How deeply a parsed value nests (a scalar is 0, [] is 1). Walks with its own
// stack: the value may be nested far deeper than recursion could follow.
inline size_t nesting_depth(const nlohmann::json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Splits off the first line (without its "\n"; a "\r" before it goes too)
// and leaves the rest in `text`.
inline std::string_view take_line(std::string_view& text) {
  const size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace qv_fuzz

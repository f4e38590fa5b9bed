/*
 * Finds the charset parameter of a Content-Type value by walking the ';'-separated parameters
 * after the media type, trimming spaces and tabs and unquoting a quoted value; the first parameter
 * named charset in any ASCII case wins, even with an empty value.
 */
#include "account/content_type_charset.h"

#include "account/ascii_case.h"

namespace qv {
namespace {

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
  return s;
}

// One parameter value: a token up to the next ";", or a quoted string with
// backslash escapes. Advances `rest` past it.
std::string read_value(std::string_view& rest) {
  std::string value;
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() != '"') {
      // A backslash keeps the next byte literally, so \" stays inside the value; a lone trailing
      // backslash is kept as itself.
      if (rest.front() == '\\' && rest.size() > 1) rest.remove_prefix(1);
      value.push_back(rest.front());
      rest.remove_prefix(1);
    }
    if (!rest.empty()) rest.remove_prefix(1);
    // Anything between the closing quote and the next ';' is dropped: "a"x;q=1 yields a and leaves
    // ;q=1.
    size_t semi = rest.find(';');
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi);
    return value;
  }
  size_t semi = rest.find(';');
  value = std::string(trim(rest.substr(0, semi)));
  rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi);
  return value;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  size_t semi = content_type.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string_view rest = content_type.substr(semi);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ";"
    size_t eq = rest.find_first_of("=;");
    if (eq == std::string_view::npos) break;
    // A bare name, as in ;foo;charset=x, is skipped to its following ';'.
    if (rest[eq] == ';') {  // a parameter without a value
      rest = rest.substr(eq);
      continue;
    }
    std::string_view name = trim(rest.substr(0, eq));
    rest = trim(rest.substr(eq + 1));
    std::string value = read_value(rest);
    if (ascii_iequals(name, "charset")) return value;
  }
  return std::nullopt;
}

}  // namespace qv

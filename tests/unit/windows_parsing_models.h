#pragma once
// Independent models of how Windows programs read what we hand them, written
// from the documented rules, so tests can check that what we write arrives
// as meant. Shared by the command-line and elevation-script tests.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qv_test {

// How the C runtime and CommandLineToArgvW split the argument part of a
// command line, written from their documented rules, to check that what we
// write comes back unchanged.
inline std::vector<std::string> split_windows_args(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') ++slashes, ++i;
      if (i < n && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

// PowerShell single-quoted strings: the text between the quotes, a doubled
// quote standing for one. ' and the typographic U+2018..U+201B all quote.
// Reads one at the start of `text` and advances it; none when there is none.
inline size_t ps_quote_len(const std::string& t, size_t i) {
  if (i < t.size() && t[i] == '\'') return 1;
  if (i + 2 < t.size() && static_cast<unsigned char>(t[i]) == 0xE2 && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
      static_cast<unsigned char>(t[i + 2]) >= 0x98 && static_cast<unsigned char>(t[i + 2]) <= 0x9B) {
    return 3;
  }
  return 0;
}

inline std::optional<std::string> read_ps_single_quoted(std::string& text) {
  size_t i = ps_quote_len(text, 0);
  if (i == 0) return std::nullopt;
  std::string out;
  while (i < text.size()) {
    if (const size_t q = ps_quote_len(text, i)) {
      if (const size_t again = ps_quote_len(text, i + q)) {
        out += text.substr(i, q);
        i += q + again;
        continue;
      }
      text = text.substr(i + q);
      return out;
    }
    out.push_back(text[i++]);
  }
  return std::nullopt;  // never closed
}

// What `$p = Start-Process -FilePath 'P' -ArgumentList 'A','B' -Verb RunAs ...`
// starts: the program, and the command line Start-Process builds by joining
// the list's elements with blanks.
struct StartedProcess {
  std::string program;
  std::string arguments;
};

inline std::optional<StartedProcess> read_start_process(std::string script) {
  const std::string head = "$p = Start-Process -FilePath ";
  const std::string tail = " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode";
  if (script.rfind(head, 0) != 0) return std::nullopt;
  script = script.substr(head.size());
  StartedProcess started;
  auto program = read_ps_single_quoted(script);
  if (!program || script.rfind(" -ArgumentList ", 0) != 0) return std::nullopt;
  started.program = *program;
  script = script.substr(std::string(" -ArgumentList ").size());
  for (bool first = true;; first = false) {
    auto element = read_ps_single_quoted(script);
    if (!element) return std::nullopt;
    started.arguments += (first ? "" : " ") + *element;
    if (script.empty() || script[0] != ',') break;
    script = script.substr(1);
  }
  if (script != tail) return std::nullopt;
  return started;
}

// cmd.exe /c: what cmd makes of the rest of its command line, by the rule its
// own help gives. Quotes are kept only when there is no /s, exactly two of
// them, no special character (&<>()@^|) and at least one blank between them,
// and the text between them names an executable file. Otherwise, when the
// text starts with a quote, that quote and the last quote are removed.
inline std::string cmd_c_command(const std::string& rest, bool slash_s, bool (*is_executable)(const std::string&)) {
  const size_t quotes = static_cast<size_t>(std::count(rest.begin(), rest.end(), '"'));
  if (!slash_s && quotes == 2) {
    const size_t open = rest.find('"'), close = rest.find('"', open + 1);
    const std::string between = rest.substr(open + 1, close - open - 1);
    if (between.find_first_of("&<>()@^|") == std::string::npos && between.find_first_of(" \t") != std::string::npos &&
        is_executable(between)) {
      return rest;
    }
  }
  if (rest.empty() || rest[0] != '"') return rest;
  std::string out = rest.substr(1);
  if (const size_t last = out.rfind('"'); last != std::string::npos) out.erase(last, 1);
  return out;
}

// One command of a cmd line: the program (a quoted path or the first word)
// and its arguments as the C runtime of that program reads them.
inline std::vector<std::string> cmd_program_and_args(std::string command) {
  while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.erase(0, 1);
  while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) command.pop_back();
  std::string program, rest;
  if (!command.empty() && command[0] == '"') {
    const size_t close = command.find('"', 1);
    program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    rest = close == std::string::npos ? "" : command.substr(close + 1);
  } else {
    const size_t blank = command.find_first_of(" \t");
    program = command.substr(0, blank);
    rest = blank == std::string::npos ? "" : command.substr(blank);
  }
  std::vector<std::string> out{program};
  for (std::string& a : split_windows_args(rest)) out.push_back(std::move(a));
  return out;
}

// cmd runs "A && B" as A, then B when A succeeded; && inside quotes is text.
inline std::vector<std::vector<std::string>> cmd_commands(const std::string& line) {
  std::vector<std::vector<std::string>> commands;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line.compare(i, 2, "&&") == 0) {
      commands.push_back(cmd_program_and_args(line.substr(start, i - start)));
      start = i + 2;
      ++i;
    }
  }
  commands.push_back(cmd_program_and_args(line.substr(start)));
  return commands;
}

}  // namespace qv_test

/*
 * Drives the exit's WireGuard interface by running the wg command, optionally inside a network
 * namespace, and turns its output into checked values. Every public call goes through run_wg,
 * which builds the command with wg_command, runs it, and turns a launch failure or non-zero exit
 * into an error string. Successful output is then trimmed and validated: keys must be base64 of 32
 * bytes, and handshake lines are parsed into a key-to-seconds map.
 */
#include "exit_link.hpp"

#include "tunnel/process.h"

#include <openssl/evp.h>

#include <charconv>

namespace {

// Drops leading and trailing blanks, e.g. "  abc\n" gives "abc"; all-blank text gives an empty
// string.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// What to tell a caller about a run that did not succeed: wg's own words
// when it gave any (they name the interface or the key it choked on).
std::string failure_text(const std::vector<std::string>& command, const qv::ProcessResult& result) {
    // Built as the backquoted command, "exited with code N", then the first line of stderr, or of
    // stdout when stderr is empty.
    std::string text = "`";
    for (std::size_t i = 0; i < command.size(); ++i) text += (i ? " " : "") + command[i];
    text += "` exited with code " + std::to_string(result.exit_code);
    std::string said = trimmed(result.err);
    if (said.empty()) said = trimmed(result.out);
    if (const auto newline = said.find('\n'); newline != std::string::npos) said.resize(newline);
    if (!said.empty()) text += ": " + said;
    return text;
}

std::expected<std::string, std::string> run_wg(const ExitLink& link, const std::vector<std::string>& args) {
    const std::vector<std::string> command = wg_command(link, args);
    // The first word is the program; the rest are passed as its arguments.
    auto result = qv::run_process(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    if (!result) return std::unexpected("cannot run " + command.front() + ": " + result.error());
    if (result->exit_code != 0) return std::unexpected(failure_text(command, *result));
    return std::move(result->out);
}

// A WireGuard key is base64 of exactly 32 bytes: 44 characters ending in "=".
bool is_wg_key(const std::string& text) {
    // The character at index 42 must not be '=' since 32 bytes need only one pad; EVP_DecodeBlock
    // counts the pad position too, so 44 valid characters decode to 33.
    if (text.size() != 44 || text[42] == '=' || text[43] != '=') return false;
    unsigned char raw[33];
    return EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(text.data()), 44) == 33;
}

}  // namespace

std::vector<std::string> wg_command(const ExitLink& link, const std::vector<std::string>& args) {
    std::vector<std::string> command;
    // With netns "blue", args {show, x} become ip netns exec blue wg show x; with no netns it is
    // just wg show x.
    if (!link.netns.empty()) command = {"ip", "netns", "exec", link.netns};
    command.push_back("wg");
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::expected<std::string, std::string> read_exit_public_key(const ExitLink& link) {
    auto out = run_wg(link, {"show", link.interface, "public-key"});
    if (!out) return std::unexpected(out.error());
    std::string key = trimmed(std::move(*out));
    // An interface without a private key answers "(none)".
    if (!is_wg_key(key)) return std::unexpected("wg did not answer with a public key (\"" + key + "\")");
    return key;
}

std::expected<void, std::string> add_exit_peer(const ExitLink& link, const std::string& public_key,
                                               const std::string& address_v4) {
    auto out = run_wg(link, {"set", link.interface, "peer", public_key, "allowed-ips", address_v4 + "/32"});
    if (!out) return std::unexpected(out.error());
    return {};
}

std::expected<void, std::string> remove_exit_peer(const ExitLink& link, const std::string& public_key) {
    auto out = run_wg(link, {"set", link.interface, "peer", public_key, "remove"});
    if (!out) return std::unexpected(out.error());
    return {};
}

std::expected<PeerHandshakes, std::string> read_latest_handshakes(const ExitLink& link) {
    auto out = run_wg(link, {"show", link.interface, "latest-handshakes"});
    if (!out) return std::unexpected(out.error());
    // One "KEY<TAB>SECONDS" line per peer; anything else is skipped.
    PeerHandshakes seen;
    std::size_t start = 0;
    while (start < out->size()) {
        std::size_t end = out->find('\n', start);
        // Output without a trailing newline still yields its last line, which then ends at the
        // text's end.
        if (end == std::string::npos) end = out->size();
        const std::string line = trimmed(out->substr(start, end - start));
        start = end + 1;
        const auto tab = line.find_first_of(" \t");
        if (tab == std::string::npos) continue;
        const std::string key = line.substr(0, tab);
        const std::string when = trimmed(line.substr(tab + 1));
        std::int64_t seconds = 0;
        auto [ptr, ec] = std::from_chars(when.data(), when.data() + when.size(), seconds);
        // The seconds must parse fully, so "12abc" or an empty value skips the line; a repeated
        // key keeps its last value.
        if (!is_wg_key(key) || when.empty() || ec != std::errc{} || ptr != when.data() + when.size()) continue;
        seen[key] = seconds;
    }
    return seen;
}

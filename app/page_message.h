#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One call of the page's invoke, read from the message a window shell got.
struct PageCall {
  nlohmann::json id;               // null when the message carries none
  std::string cmd;
  nlohmann::json args;             // an empty object when the message carries none
  std::optional<std::string> key;  // the per-load key, when the message carries one as text
};

// Why a message is not a call a command may see.
enum class CallFault {
  TooDeep,       // nests deeper than kMaxJsonNesting
  NotAnObject,   // not JSON, or JSON that is not an object
  NoCommand,     // "cmd" missing or not text
  BadByteLists,  // the byte lists sent with it are not byte lists
  NotFromPage,   // the shell's own judgement: wrong key, or not the app's page
};

struct CallRefusal {
  CallFault fault;
  nlohmann::json id;  // the message's id, when it got as far as an object with one
};

// A byte list as the invoke script sends it: under its argument's name, a
// text of one character (0 to 255) per byte, in UTF-8 as the shell got it.
struct ByteListText {
  std::string name;
  std::string text;
};

// The byte lists a message carried, taken out of it. `readable` is false when
// what stood in their place was anything but named texts.
struct ByteListsBeside {
  std::vector<ByteListText> lists;
  bool readable = true;
};

// Reads a message from its JSON text: the nesting is checked before the parse.
// Byte lists the shell received beside the text go into the arguments
// under their own names; arguments that are no object refuse them.
std::expected<PageCall, CallRefusal> read_call_text(std::string_view text,
                                                    const ByteListsBeside* beside = nullptr);

// The same from a value already parsed within kMaxJsonNesting.
std::expected<PageCall, CallRefusal> read_call_value(nlohmann::json message,
                                                     const ByteListsBeside* beside = nullptr);

// Reads a message posted as one JSON text that carries its byte lists inside,
// as an object of texts under "bytes": how a shell whose page can only post
// text receives a call (and how qv-bridge reads its lines).
std::expected<PageCall, CallRefusal> read_posted_call(std::string_view text);

// A byte list's text back to its bytes: each character below 0x80 is one
// byte, a two-byte sequence for 0x80 to 0xFF another. Nothing when a
// character is beyond 255 or the text is not well-formed UTF-8.
std::optional<std::vector<std::uint8_t>> bytes_of_text(std::string_view utf8);

// Whether the call carries exactly this key.
bool carries_key(const PageCall& call, std::string_view key);

}  // namespace qv

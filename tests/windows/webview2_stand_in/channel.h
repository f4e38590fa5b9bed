#pragma once
// How a test talks to the stand-in runtime inside the program under test:
// commands come as JSON lines on the program's standard input, events go out
// as JSON lines on its standard output (the program itself writes nothing
// there). Commands run on the program's UI thread, as WebView2 runs
// everything of its own there.
#include <windows.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace stand_in {

using Json = nlohmann::json;

// Writes one event line; any thread.
void emit(const Json& event);

// Starts reading commands; `run` gets each on the calling (UI) thread. Once.
void start_channel(std::function<void(const Json&)> run);

// Runs `work` on the UI thread later, from its message loop, as WebView2
// completes its asynchronous calls.
void later(std::function<void()> work);

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);

// A copy of `text` in CoTaskMemAlloc's memory, as WebView2 hands out texts.
LPWSTR hand_out(const std::wstring& text);

}  // namespace stand_in

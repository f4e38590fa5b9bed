// The one runner for every child process on Windows: the program found as
// Windows finds it, the arguments quoted into one command line, standard
// input from NUL (or the given text), both outputs captured in full.
#include "tunnel/process.h"

#include <windows.h>

#include <optional>

#include "platform/windows_text.h"
#include "tunnel/windows_command_line.h"

namespace qv {
namespace {

// Closes whatever it holds when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

std::string last_error_text() { return system_message(GetLastError()); }

// One end of a pipe for us (never inherited) and one for the child
// (inheritable, though only handed on through the explicit list below).
struct Pipe {
  Handle ours, theirs;
};

std::optional<std::string> make_pipe(Pipe& pipe, bool child_reads) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 64 * 1024)) return last_error_text();
  pipe.ours.h = child_reads ? write_end : read_end;
  pipe.theirs.h = child_reads ? read_end : write_end;
  if (!SetHandleInformation(pipe.ours.h, HANDLE_FLAG_INHERIT, 0)) return last_error_text();
  return std::nullopt;
}

// Reads a pipe to its end on a thread of its own.
struct Drain {
  HANDLE from;
  std::string* into;
};

DWORD WINAPI drain(void* arg) {
  const auto* d = static_cast<Drain*>(arg);
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    // The end of the pipe shows as ERROR_BROKEN_PIPE once every writer is gone.
    if (!ReadFile(d->from, buf, sizeof buf, &got, nullptr) || got == 0) return 0;
    d->into->append(buf, got);
  }
}

// Feeds the input on a thread of its own, then closes the pipe: that is the
// child's end of input. A child that stops reading (or exits) breaks the
// pipe, and the rest of the input is dropped.
struct Feed {
  Handle* to;
  std::string_view input;
};

DWORD WINAPI feed(void* arg) {
  auto* f = static_cast<Feed*>(arg);
  while (!f->input.empty()) {
    const DWORD chunk = f->input.size() > 65536 ? 65536 : static_cast<DWORD>(f->input.size());
    DWORD sent = 0;
    if (!WriteFile(f->to->h, f->input.data(), chunk, &sent, nullptr)) break;
    f->input.remove_prefix(sent);
  }
  f->to->reset();
  return 0;
}

// The three handles the child gets and nothing else, whatever else in this
// process is inheritable at the moment another thread starts a child too.
struct InheritOnly {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  HANDLE handles[3]{};
  ~InheritOnly() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
};

std::optional<std::string> inherit_only(InheritOnly& inherit, HANDLE in, HANDLE out, HANDLE err) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  inherit.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(inherit.storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_error_text();
  inherit.list = list;
  inherit.handles[0] = in;
  inherit.handles[1] = out;
  inherit.handles[2] = err;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.handles, sizeof inherit.handles,
                                 nullptr, nullptr)) {
    return last_error_text();
  }
  return std::nullopt;
}

std::expected<ProcessResult, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                              std::optional<std::string_view> input) {
  auto command_line = widen(windows_command_line(program, args));
  if (!command_line) return std::unexpected(command_line.error());

  Pipe out, err, in;
  if (auto failed = make_pipe(out, false)) return std::unexpected(*failed);
  if (auto failed = make_pipe(err, false)) return std::unexpected(*failed);
  if (input) {
    if (auto failed = make_pipe(in, true)) return std::unexpected(*failed);
  } else {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in.theirs.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              0, nullptr);
    if (in.theirs.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  }

  InheritOnly inherit;
  if (auto failed = inherit_only(inherit, in.theirs.h, out.theirs.h, err.theirs.h)) return std::unexpected(*failed);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.theirs.h;
  startup.StartupInfo.hStdOutput = out.theirs.h;
  startup.StartupInfo.hStdError = err.theirs.h;
  startup.lpAttributeList = inherit.list;

  // No application name: Windows then looks for the program (".exe" added
  // when it has no extension) in this program's own folder first, then the
  // system folders, then PATH.
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command_line->data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &child)) {
    return std::unexpected(last_error_text());
  }
  Handle process(child.hProcess);
  CloseHandle(child.hThread);

  // Our copies of the child's ends must go, or the reads never see the end.
  out.theirs.reset();
  err.theirs.reset();
  in.theirs.reset();

  // Both outputs and the input together, each on a thread of its own: a
  // child that fills one pipe while we wait on another never blocks.
  ProcessResult result;
  Drain err_drain{err.ours.h, &result.err};
  Feed input_feed{&in.ours, input.value_or(std::string_view{})};
  Handle err_thread(CreateThread(nullptr, 0, &drain, &err_drain, 0, nullptr));
  DWORD thread_error = err_thread.h == nullptr ? GetLastError() : 0;
  Handle feed_thread;
  if (input && !input->empty()) {
    feed_thread.h = CreateThread(nullptr, 0, &feed, &input_feed, 0, nullptr);
    if (feed_thread.h == nullptr && thread_error == 0) thread_error = GetLastError();
  } else {
    in.ours.reset();
  }
  if (thread_error != 0) {
    // Read one pipe alone and the child could block on the other: it is
    // ended instead, which ends whatever threads did start.
    TerminateProcess(process.h, 1);
  } else {
    Drain out_drain{out.ours.h, &result.out};
    drain(&out_drain);
  }
  if (err_thread.h != nullptr) WaitForSingleObject(err_thread.h, INFINITE);
  if (feed_thread.h != nullptr) WaitForSingleObject(feed_thread.h, INFINITE);
  if (thread_error != 0) {
    WaitForSingleObject(process.h, INFINITE);
    return std::unexpected(system_message(thread_error));
  }

  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process.h, &code)) return std::unexpected(last_error_text());
  result.exit_code = static_cast<std::uint32_t>(code);
  return result;
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args) {
  return run(program, args, std::nullopt);
}

std::expected<ProcessResult, std::string> run_process_with_input(const std::string& program,
                                                                 const std::vector<std::string>& args,
                                                                 std::string_view input) {
  return run(program, args, input);
}

}  // namespace qv

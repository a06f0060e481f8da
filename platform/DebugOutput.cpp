#include "DebugOutput.h"

#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace oss::platform {
namespace {

struct TSinkState {
  std::mutex Lock;
  TDebugSink Custom;
  bool EnvRead = false;
  std::FILE* File = nullptr;  // from OSS_DEBUG_OUTPUT; stderr or an appended file
};

TSinkState& Sink() {
  // Never destroyed: threads may still write while the process exits.
  alignas(TSinkState) static unsigned char storage[sizeof(TSinkState)];
  static TSinkState* state = ::new (storage) TSinkState;
  return *state;
}

void WriteDefault(TSinkState& s, std::string_view ALine) {
  if (!s.EnvRead) {
    s.EnvRead = true;
    if (const char* target = std::getenv("OSS_DEBUG_OUTPUT"); target && *target) {
      if (std::string_view(target) == "stderr") {
        s.File = stderr;
      } else if (!(s.File = std::fopen(target, "ae"))) {  // "e": close-on-exec
        // The user asked for the lines somewhere readable: keep them visible, and say why.
        const int error = errno;
        s.File = stderr;
        std::fprintf(
            stderr,
            "oss: cannot open OSS_DEBUG_OUTPUT file \"%s\" (%s); debug lines go to stderr\n",
            target, std::strerror(error));
      }
    }
  }
  if (s.File) {
    // Written by length: a NUL in the text is written too.
    std::fwrite(ALine.data(), 1, ALine.size(), s.File);
    std::fputc('\n', s.File);
    std::fflush(s.File);
    return;
  }
  if (ALine.find('\0') == std::string_view::npos) {
    syslog(LOG_DEBUG, "%.*s", static_cast<int>(ALine.size()), ALine.data());
    return;
  }
  // syslog takes a C string, which would end at the first NUL.
  std::string escaped;
  escaped.reserve(ALine.size() + 16);
  for (const char c : ALine) {
    if (c == '\0')
      escaped += "\\0";
    else
      escaped += c;
  }
  syslog(LOG_DEBUG, "%s", escaped.c_str());
}

std::atomic<TThreadNotify> GThreadNotify{nullptr};

// Reports the thread's end when the thread goes.
struct TThreadMark {
  bool Known = false;
  bool Report = false;
  ~TThreadMark() {
    if (Report)
      if (TThreadNotify notify = GThreadNotify.load()) notify(3);
  }
};

thread_local TThreadMark GThreadMark;

}  // namespace

void OutputDebugString(std::string_view ALine) {
  TSinkState& s = Sink();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.Custom) {
    s.Custom(ALine);
    return;
  }
  WriteDefault(s, ALine);
}

void SetDebugSink(TDebugSink ASink) {
  TSinkState& s = Sink();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Custom = std::move(ASink);
}

void SetThreadNotify(TThreadNotify ANotify) { GThreadNotify.store(ANotify); }

void NoteThreadEntry() {
  if (GThreadMark.Known) return;
  GThreadMark.Known = true;
  // A thread that came in before the library finished loading is not reported: no thread's
  // line comes ahead of the process attach line.
  if (TThreadNotify notify = GThreadNotify.load()) {
    GThreadMark.Report = true;
    notify(2);
  }
}

void NoteLoaderThread() { GThreadMark.Known = true; }

}  // namespace oss::platform

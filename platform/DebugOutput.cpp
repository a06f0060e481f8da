#include "DebugOutput.h"

#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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
      } else if (!(s.File = std::fopen(target, "a"))) {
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
    std::fprintf(s.File, "%.*s\n", static_cast<int>(ALine.size()), ALine.data());
    std::fflush(s.File);
    return;
  }
  syslog(LOG_DEBUG, "%.*s", static_cast<int>(ALine.size()), ALine.data());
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

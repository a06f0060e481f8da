#include "Thread.h"

#include <system_error>

#include "DebugOutput.h"
#include "LibraryEnd.h"

namespace oss::platform {

namespace {
std::atomic<bool> GStartAvailable{true};

// An ended library starts no thread: nothing would stop it before the library goes.
void CheckStartAvailable() {
  if (!GStartAvailable.load() || LibraryEnded())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
}  // namespace

void SetThreadStartAvailable(bool AAvailable) { GStartAvailable.store(AAvailable); }

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  CheckStartAvailable();
  FThread = std::thread([this] { Run(); });
}

void TThread::StartFreeOnTerminate(std::unique_ptr<TThread> AThread) {
  CheckStartAvailable();
  std::thread([self = std::move(AThread)] { self->Run(); }).detach();
}

void TThread::Run() {
  NoteThreadEntry();
  // An exception that leaves the body ends this thread only: let through, it would end the
  // host's whole process.
  try {
    Execute();
  } catch (...) {
  }
  FFinished.store(true);
}

void TThread::WaitFor() {
  if (FThread.get_id() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

}  // namespace oss::platform

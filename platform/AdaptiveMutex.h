// A mutex that spins briefly before it sleeps (glibc's adaptive mutex): for critical sections
// of a few stores that several threads enter at once, where putting a waiter to sleep and
// waking it costs far more than the section itself. Usable with std::lock_guard.
#pragma once

#include <pthread.h>

#include <system_error>

namespace oss::platform {

class TAdaptiveMutex {
 public:
  TAdaptiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int rc = pthread_mutex_init(&FMutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
  }
  ~TAdaptiveMutex() { pthread_mutex_destroy(&FMutex); }
  TAdaptiveMutex(const TAdaptiveMutex&) = delete;
  TAdaptiveMutex& operator=(const TAdaptiveMutex&) = delete;

  // An adaptive mutex neither counts nor checks its owner, so locking cannot fail.
  void lock() { pthread_mutex_lock(&FMutex); }
  bool try_lock() { return pthread_mutex_trylock(&FMutex) == 0; }
  void unlock() { pthread_mutex_unlock(&FMutex); }

 private:
  pthread_mutex_t FMutex;
};

}  // namespace oss::platform

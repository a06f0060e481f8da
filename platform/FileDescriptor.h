// A file descriptor that is closed when its holder goes.
#pragma once

#include <unistd.h>

namespace oss::platform {

class TFd {
 public:
  TFd() = default;
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return FFd; }
  // Closes the descriptor held, if any, and holds `AFd` instead.
  void Reset(int AFd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = AFd;
  }
  // Hands the descriptor over without closing it.
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd = -1;
};

}  // namespace oss::platform

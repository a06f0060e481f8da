// A box for the benchmarks that answers as fast as a loopback socket carries bytes, so that
// what a benchmark shows is the client's own cost and not the simulated box's: it answers the
// access token ("token/new"), takes a new task ("task/newTask", body read and thrown away),
// hands out download tokens ("oss/download") and serves its files on the storage port, each
// file a fixed byte pattern of its size. It checks nothing and keeps nothing of a request.
//
// It runs in a child process of its own, forked when it is made, so that its memory and its
// threads do not count in the benchmark's process; make it before the benchmark starts any
// thread of its own. The child ends with the object (or with the benchmark's process).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oss::test {

class TBenchBox {
 public:
  struct TFile {
    std::string Uuid;  // 32 characters
    std::string Name;  // the token answer's "fileName"
    uint64_t Size = 0;
  };

  // Serves on `AIp` (ports 8091 and 9000) and returns once both listen; raises
  // std::runtime_error when the child cannot be started or does not listen.
  TBenchBox(const std::string& AIp, std::vector<TFile> AFiles);
  ~TBenchBox();
  TBenchBox(const TBenchBox&) = delete;
  TBenchBox& operator=(const TBenchBox&) = delete;

  // "http://IP:8091/" + `APath`.
  std::string ApiUrl(const std::string& APath) const;
  // The storage URL of file `AUuid`, as the library fetches it.
  std::string StorageUrl(const std::string& AUuid) const;

 private:
  std::string FIp;
  pid_t FPid = -1;
};

}  // namespace oss::test

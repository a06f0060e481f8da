/*
 * Runs an HTTP server in a forked child and builds its URLs for the parent. The child first works
 * out the MD5 of each file, then listens on both ports and gives each accepted connection a
 * detached thread, which answers requests in order. File bodies and digests come from one shared
 * byte pattern, so no file is stored. The threads read the file table and the pattern without a
 * lock, since neither changes once built. The parent waits until both ports accept a connection,
 * and ends the child in the destructor.
 */
#include "BenchBox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "Base64.h"
#include "HttpWire.h"
#include "Md5.h"
#include "TestSupport.h"

namespace oss::test {

namespace {

constexpr uint16_t kApiPort = 8091;
constexpr uint16_t kStoragePort = 9000;
// The pattern repeats after an odd length, so that no two blocks of a file look alike.
constexpr size_t kPeriod = (size_t(1) << 20) + 13;
constexpr size_t kSendMax = size_t(1) << 20;
constexpr size_t kReceiveBlock = size_t(256) << 10;

// The pattern twice over a send's length: every window of kSendMax from any offset is whole.
const std::vector<char>& Pattern() {
  // Built once, on first use; the initialisation of a static local is thread-safe, so connection
  // threads may call this at the same time. The seed is fixed, so the bytes are the same in every
  // run.
  static const std::vector<char> pattern = [] {
    std::vector<char> p(kPeriod + kSendMax);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kPeriod; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      p[i] = static_cast<char>(x >> 56);
    }
    // Offsets run up to kPeriod - 1 = 1048588; a window of kSendMax = 1048576 bytes from there
    // ends at 2097164, within the 2097165 bytes held.
    std::copy_n(p.begin(), kSendMax, p.begin() + kPeriod);
    return p;
  }();
  return pattern;
}

// Must walk the pattern as Answer sends it, or the digest in the download token would not match
// the body. A size of 0 skips the loop and gives the digest of no bytes.
std::string Md5Base64Of(uint64_t ASize) {
  platform::TMd5 md5;
  for (uint64_t done = 0; done < ASize;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kSendMax, ASize - done));
    // The second round of a large file starts at 1048576, 13 bytes before the period ends, and
    // runs on into the copy; the third starts at 2097152 % 1048589 = 1048563.
    md5.Update(Pattern().data() + done % kPeriod, n);
    done += n;
  }
  const platform::TMd5Digest digest = md5.Final();
  return platform::Base64Encode(digest.data(), digest.size());
}

std::string JsonAnswer(const std::string& AJson) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(AJson.size()) + "\r\n\r\n" + AJson;
}

// What FFiles keeps for a uuid. Md5 is the Base64 text of the digest, worked out once in the
// constructor, so that a download token costs a look-up and no hashing.
struct TServed {
  std::string Name;
  uint64_t Size = 0;
  std::string Md5;
};

class TServer {
 public:
  TServer(std::string AIp, const std::vector<TBenchBox::TFile>& AFiles) : FIp(std::move(AIp)) {
    for (const TBenchBox::TFile& f : AFiles) FFiles[f.Uuid] = {f.Name, f.Size, Md5Base64Of(f.Size)};
  }

  // Listens on both ports and serves for ever.
  [[noreturn]] void Run() {
    const int api = Listen(kApiPort);
    const int storage = Listen(kStoragePort);
    std::thread([this, storage] { Accept(storage); }).detach();
    Accept(api);
    std::_Exit(0);
  }

 private:
  int Listen(uint16_t APort) const {
    const int fd = ListenTcp(FIp, APort);
    // _Exit skips the exit handlers and static destructors that the child inherited from the
    // parent by the fork.
    if (fd < 0) std::_Exit(2);
    return fd;
  }

  void Accept(int AListen) {
    for (;;) {
      const int fd = ::accept4(AListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int yes = 1;
      // The head and the blocks of a file go out in separate sends; without this, a small one
      // could wait for the client's acknowledgement of earlier data.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }

  // One connection, its requests one after the other until the client closes it.
  void Serve(int AFd) {
    std::vector<char> block(kReceiveBlock);
    std::string pending;
    for (;;) {
      size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(AFd, block.data(), block.size(), 0);
        if (n <= 0) return Close(AFd);
        pending.append(block.data(), static_cast<size_t>(n));
      }
      const std::string head = pending.substr(0, headEnd + 2);
      pending.erase(0, headEnd + 4);
      const size_t sp1 = head.find(' ');
      const size_t sp2 = head.find(' ', sp1 + 1);
      const std::string method = head.substr(0, sp1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      path = path.substr(0, path.find('?'));
      while (path.rfind("/", 0) == 0) path.erase(0, 1);
      if (strcasecmp(HeaderValue(head, "Expect").c_str(), "100-continue") == 0 &&
          !SendAll(AFd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return Close(AFd);
      // The body: kept when it is small (a token request), read and dropped otherwise.
      uint64_t left = std::strtoull(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
      std::string body;
      const bool keep = left <= 65536;
      // The part of the body that came in with the head. With a length of 100 and 60 bytes
      // pending, first is 60 and left 40; the loop then asks for 40 bytes at most, so it takes
      // nothing of a following request.
      const size_t first = static_cast<size_t>(std::min<uint64_t>(left, pending.size()));
      if (keep) body.assign(pending, 0, first);
      pending.erase(0, first);
      left -= first;
      while (left > 0) {
        const ssize_t n = ::recv(AFd, block.data(),
                                 static_cast<size_t>(std::min<uint64_t>(left, block.size())), 0);
        if (n <= 0) return Close(AFd);
        if (keep) body.append(block.data(), static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
      }
      if (!Answer(AFd, method, path, body)) return Close(AFd);
    }
  }

  bool Answer(int AFd, const std::string& AMethod, const std::string& APath,
              const std::string& ABody) {
    if (AMethod == "GET" && APath == "token/new")
      return SendAll(AFd, JsonAnswer(R"({"status":0,"msg":"OK","data":"bench-token"})"));
    if (AMethod == "POST" && APath == "task/newTask")
      return SendAll(AFd, JsonAnswer(R"({"status":0,"msg":"OK","data":{"uuid":"bench-task"}})"));
    if (AMethod == "POST" && APath == "oss/download") {
      // The search text is 8 characters long and allows no blank after the colon; up to 32
      // characters behind it are taken as the uuid.
      const size_t at = ABody.find("\"uuid\":\"");
      const std::string uuid = at == std::string::npos ? "" : ABody.substr(at + 8, 32);
      const auto file = FFiles.find(uuid);
      if (file == FFiles.end()) return SendAll(AFd, JsonAnswer(R"({"status":1,"msg":"none"})"));
      return SendAll(AFd, JsonAnswer(R"({"status":0,"msg":"OK","data":{"downloadUrl":")" +
                                     std::string("http://storage.box.invalid:9000/bucket/") + uuid +
                                     R"(","md5":")" + file->second.Md5 + R"(","fileName":")" +
                                     file->second.Name + "\"}}"));
    }
    // Serve has already cut the leading slashes and the query, so the uuid starts after the 7
    // characters of the prefix.
    const auto file = APath.rfind("bucket/", 0) == 0 ? FFiles.find(APath.substr(7)) : FFiles.end();
    if (AMethod == "GET" && file != FFiles.end()) {
      const uint64_t size = file->second.Size;
      if (!SendAll(AFd,
                   "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: " +
                       std::to_string(size) + "\r\n\r\n"))
        return false;
      for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSendMax, size - done));
        if (!SendAll(AFd, std::string_view(Pattern().data() + done % kPeriod, n))) return false;
        done += n;
      }
      return true;
    }
    return SendAll(AFd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  }

  static void Close(int AFd) { ::close(AFd); }

  std::string FIp;
  std::map<std::string, TServed> FFiles;
};

// Probes with a real connection and closes it at once; the child's thread for it then reads end of
// stream and closes its side.
bool Listening(const std::string& AIp, uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  inet_pton(AF_INET, AIp.c_str(), &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TBenchBox::TBenchBox(const std::string& AIp, std::vector<TFile> AFiles) : FIp(AIp) {
  FPid = ::fork();
  if (FPid < 0) throw std::runtime_error("bench box: cannot fork");
  if (FPid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Run never returns, so the child does not go on into the parent's code below.
    TServer(AIp, AFiles).Run();
  }
  // Its digests of large files take a while before it listens.
  if (!WaitUntil([&] { return Listening(AIp, kApiPort) && Listening(AIp, kStoragePort); },
                 std::chrono::seconds(60)))
    throw std::runtime_error("bench box does not listen on " + AIp);
}

TBenchBox::~TBenchBox() {
  ::kill(FPid, SIGTERM);
  ::waitpid(FPid, nullptr, 0);
}

std::string TBenchBox::ApiUrl(const std::string& APath) const {
  return "http://" + FIp + ":" + std::to_string(kApiPort) + "/" + APath;
}

std::string TBenchBox::StorageUrl(const std::string& AUuid) const {
  return "http://" + FIp + ":" + std::to_string(kStoragePort) + "/bucket/" + AUuid;
}

}  // namespace oss::test

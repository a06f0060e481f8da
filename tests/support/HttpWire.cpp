/*
 * Sends whole buffers over a socket and looks up header fields in a request's head, line by line.
 */
#include "HttpWire.h"

#include <strings.h>
#include <sys/socket.h>

namespace oss::test {

bool SendAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t n = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // send may take only a part; the rest goes in the next round.
    AData.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string HeaderValue(const std::string& AHead, const std::string& AName) {
  size_t start = 0;
  while (start < AHead.size()) {
    size_t end = AHead.find("\r\n", start);
    if (end == std::string::npos) end = AHead.size();
    const std::string line = AHead.substr(start, end - start);
    const size_t colon = line.find(':');
    // The colon must stand right after the name: for "Expect" at index 6, so "X-Expect: a" with
    // its colon at 8 does not match.
    if (colon == AName.size() && strncasecmp(line.c_str(), AName.c_str(), colon) == 0) {
      const size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
    start = end + 2;
  }
  return {};
}

}  // namespace oss::test

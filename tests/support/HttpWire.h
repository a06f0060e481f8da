// HTTP/1.1 on a bare socket, for the tests' own servers (TRawHttpServer, TBenchBox): writing
// whole, and reading a header field of a request's head.
#pragma once

#include <string>
#include <string_view>

namespace oss::test {

// Writes all of `AData` to socket `AFd` (a closed peer raises no SIGPIPE); blocks until it is
// written; false when the connection fails first.
bool SendAll(int AFd, std::string_view AData);

// The value of header field `AName` (letter case ignored) among the CR LF lines of `AHead`,
// without the blanks before it; empty text when there is none.
std::string HeaderValue(const std::string& AHead, const std::string& AName);

}  // namespace oss::test

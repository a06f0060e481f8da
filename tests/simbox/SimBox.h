// The simulated box: the box's HTTP API on port 8091 of a loopback address of the test's
// choosing (see SimBox.cpp for the routes and the scripting of answers).
#pragma once

#include <string>

namespace oss::test {

class TSimBox {
 public:
  explicit TSimBox(std::string AIp);
  const std::string& Ip() const { return FIp; }

 private:
  std::string FIp;
};

}  // namespace oss::test

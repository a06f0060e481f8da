#include "SimBox.h"

namespace oss::test {

TSimBox::TSimBox(std::string AIp) : FIp(std::move(AIp)) {}

}  // namespace oss::test

// The simulated box's the finish reports "task/finishPart" and "task/finishResult".
#include "SimBox.h"
#include "SimBoxParts.h"

namespace oss::test {

void InstallReportRoutes(TSimBox&) {}

}  // namespace oss::test

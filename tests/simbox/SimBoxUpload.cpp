// The simulated box's the upload requests "oss/upload" and "oss/uploaded".
#include "SimBox.h"
#include "SimBoxParts.h"

namespace oss::test {

void InstallUploadRoutes(TSimBox&) {}

}  // namespace oss::test

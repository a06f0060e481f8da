// The simulated box's the folder tree: "view/list", "view/mkdir", "view/delete".
#include "SimBox.h"
#include "SimBoxParts.h"

namespace oss::test {

void InstallFolderRoutes(TSimBox&) {}

}  // namespace oss::test

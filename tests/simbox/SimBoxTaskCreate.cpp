// The simulated box's task creation and results: "task/newTask", "task/resolve".
#include "SimBoxTasks.h"

namespace oss::test {

void InstallTaskCreateRoutes(TSimTasks&) {}

}  // namespace oss::test

// The simulated box's the task lists, search and loading: "task/list", "task/search", "task/load".
#include "SimBoxTasks.h"

namespace oss::test {

void InstallTaskListRoutes(TSimTasks&) {}

}  // namespace oss::test

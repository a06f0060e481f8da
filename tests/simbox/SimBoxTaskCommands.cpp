// The simulated box's the task commands: "task/move", "task/detail", "task/unload", "task/remove".
#include "SimBoxTasks.h"

namespace oss::test {

void InstallTaskCommandRoutes(TSimTasks&) {}

}  // namespace oss::test

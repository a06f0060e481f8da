// Commands: tasks, tasks-ex, search, load.
#include "CommandTable.h"

namespace osshost {

void AddTaskListCommands(TCommandTable&) {}

}  // namespace osshost

// Commands: task-move, task-detail, task-unload, task-remove.
#include "CommandTable.h"

namespace osshost {

void AddTaskCommands(TCommandTable&) {}

}  // namespace osshost

// Commands: new-task, resolve.
#include "CommandTable.h"

namespace osshost {

void AddTaskCreateCommands(TCommandTable&) {}

}  // namespace osshost

// Commands: ls, mkdir, rm.
#include "CommandTable.h"

namespace osshost {

void AddFolderCommands(TCommandTable&) {}

}  // namespace osshost

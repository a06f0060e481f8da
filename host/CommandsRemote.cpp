// Commands: rc-start, rc-stop, rc.
#include "CommandTable.h"

namespace osshost {

void AddRemoteCommands(TCommandTable&) {}

}  // namespace osshost

// Commands: finish-part, finish-result.
#include "CommandTable.h"

namespace osshost {

void AddReportCommands(TCommandTable&) {}

}  // namespace osshost

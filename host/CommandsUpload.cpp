// Commands: upload, notify-uploaded.
#include "CommandTable.h"

namespace osshost {

void AddUploadCommands(TCommandTable&) {}

}  // namespace osshost

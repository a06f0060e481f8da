// Must not compile against the installed package: only <corvel/JsonValue.h> is on the path.
#include <JsonValue.h>

// How the host-side libraries (libosscommon, libhostfw) mark what they export. They are built
// with hidden visibility: only declarations marked OSS_EXPORT reach their dynamic symbol
// tables, and OSS_LOCAL keeps a member of an exported class inside its library.
#pragma once

#define OSS_EXPORT __attribute__((visibility("default")))
#define OSS_LOCAL __attribute__((visibility("hidden")))

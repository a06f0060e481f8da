// The process-wide sink for debug lines (the library's only log) and the thread-entry guard
// that reports threads coming into and leaving the library.
//
// By default each line goes to syslog at debug level. The environment variable
// OSS_DEBUG_OUTPUT routes lines to a file (appended) or, with the value "stderr", to standard
// error; it is read when the first line is written, and a file that cannot be opened sends the
// lines to standard error after one line saying why. That variable is how a host chooses
// where the lines go: the plug-in exports nothing but GetOssIntf, so `SetDebugSink` serves
// only code linked with the library itself (its tests). The library never writes to standard
// output.
//
// Lines may carry outside text (a remote-control message, a box's answer). A file or standard
// error gets each line whole, NULs included, followed by a line feed; syslog takes C strings,
// so there each NUL is written as the two characters \0 and the rest as it is.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace oss::platform {

using TDebugSink = std::function<void(std::string_view ALine)>;

// Writes one line to the current sink.
void OutputDebugString(std::string_view ALine);
// Installs a sink in place of the default one; an empty function restores the default.
void SetDebugSink(TDebugSink ASink);

// Called with 2 when a thread first enters the library and with 3 when such a thread ends.
using TThreadNotify = void (*)(int AReason);
void SetThreadNotify(TThreadNotify ANotify);
// Marks the calling thread as one that uses the library; the first call on a thread reports it.
void NoteThreadEntry();
// Marks the calling thread as known without reporting it (the thread that loads the library).
void NoteLoaderThread();

}  // namespace oss::platform

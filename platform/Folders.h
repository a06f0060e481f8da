// Folders and names of the host process: the data folder that every host of the user shares
// ($OSS_DOCUMENTS_DIR, else $XDG_DATA_HOME, else ~/.local/share, created when missing, no
// trailing "/"), and the host executable's file name.
#pragma once

#include <string>
#include <string_view>

namespace oss::platform {

std::string CommonDocumentsDir();
// The file name of /proc/self/exe.
std::string HostExecutableName();
// Creates a folder with every missing parent; false when it does not exist afterwards.
bool ForceDirectories(const std::string& APath);
// Whether a file (anything but a folder) of that name exists.
bool FileExists(const std::string& APath);
// A file's whole content; raises std::runtime_error when it cannot be opened or read.
std::string ReadWholeFile(const std::string& APath);
// Replaces a file's whole content at once, so that a reader sees the old or the new content
// and never a part; raises std::runtime_error when the file cannot be written.
void ReplaceFile(const std::string& APath, std::string_view AContent);

}  // namespace oss::platform

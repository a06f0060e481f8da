// Folders and names of the host process: the shared data folder that stands in for the
// common documents folder ($OSS_DOCUMENTS_DIR, else $XDG_DATA_HOME, else ~/.local/share,
// created when missing, no trailing "/"), and the host executable's file name.
#pragma once

#include <string>

namespace oss::platform {

std::string CommonDocumentsDir();
// The file name of /proc/self/exe.
std::string HostExecutableName();
// Creates a folder with every missing parent; false when it does not exist afterwards.
bool ForceDirectories(const std::string& APath);
bool FileExists(const std::string& APath);

}  // namespace oss::platform

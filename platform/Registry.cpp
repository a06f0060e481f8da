/*
 * Stores text values as files: a key path separated by backslashes becomes nested folders under a
 * root taken from the environment, and the value's name is the file name there. Reading and
 * writing build the folder with the same function, so they agree on the place.
 */
#include "Registry.h"

#include <sys/stat.h>

#include <cstdlib>

#include "Folders.h"

namespace oss::platform {

namespace {

std::string RegistryRoot() {
  // The first variable that is set and not empty wins; otherwise the root is .config under HOME.
  for (const char* name : {"OSS_REGISTRY_DIR", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

}  // namespace

std::string RegistryKeyDir(const std::string& AKeyPath) {
  std::string dir = RegistryRoot();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t start = 0;
  while (start <= AKeyPath.size()) {
    size_t end = AKeyPath.find('\\', start);
    if (end == std::string::npos) end = AKeyPath.size();
    if (end > start) dir.append("/").append(AKeyPath, start, end - start);
    start = end + 1;
  }
  return dir;
}

std::optional<std::string> ReadRegistryText(const std::string& AKeyPath, const std::string& AName) {
  const std::string path = RegistryKeyDir(AKeyPath) + "/" + AName;
  // Only a regular file holds a value: anything else in its place (a FIFO, say) is none.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return ReadWholeFile(path);
}

bool WriteRegistryText(const std::string& AKeyPath, const std::string& AName,
                       const std::string& AValue) {
  const std::string dir = RegistryKeyDir(AKeyPath);
  if (!ForceDirectories(dir)) return false;
  ReplaceFile(dir + "/" + AName, AValue);
  return true;
}

}  // namespace oss::platform

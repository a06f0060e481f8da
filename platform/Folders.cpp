/*
 * Locates the user's shared data folder and the host program's name, and reads and replaces whole
 * files. The folder is taken from the environment first, then from the home folder, then from the
 * temporary folder, and is created on each request. Reading and replacing throw with the system's
 * reason, while the existence and folder checks answer with a bool. The only state kept between
 * calls is a counter that keeps temporary names apart.
 */
#include "Folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "FileDescriptor.h"

namespace oss::platform {

namespace fs = std::filesystem;

namespace {

std::string EnvText(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? std::string(value) : std::string();
}

std::string HomeDir() {
  std::string home = EnvText("HOME");
  if (!home.empty()) return home;
  // getpwuid_r: the process may have other threads.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes serve then.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 as well, with `found` left null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

// "/data//" becomes "/data" and "/" becomes empty, so that appending "/name" never doubles the
// slash.
std::string WithoutTrailingSlash(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  if (APath == "/") APath.clear();
  return APath;
}

std::runtime_error FileError(const std::string& AWhat, const std::string& APath, int AErrno) {
  return std::runtime_error(AWhat + " \"" + APath + "\": " + std::strerror(AErrno));
}

}  // namespace

std::string CommonDocumentsDir() {
  std::string dir = EnvText("OSS_DOCUMENTS_DIR");
  if (dir.empty()) dir = EnvText("XDG_DATA_HOME");
  if (dir.empty()) {
    const std::string home = HomeDir();
    // Without a home folder the temporary folder is the only place left.
    dir = home.empty() ? fs::temp_directory_path().string() : home + "/.local/share";
  }
  dir = WithoutTrailingSlash(dir);
  // An empty `dir` stands for the root here, and ForceDirectories refuses an empty path.
  ForceDirectories(dir.empty() ? "/" : dir);
  return dir;
}

std::string HostExecutableName() {
  std::error_code ec;
  std::string path = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // The kernel marks an executable replaced while it runs.
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/host (deleted)" loses its last 10 characters and gives "host".
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return fs::path(path).filename().string();
}

bool ForceDirectories(const std::string& APath) {
  if (APath.empty()) return false;
  std::error_code ec;
  fs::create_directories(APath, ec);
  // The folder itself is tested, because create_directories also returns false when it existed
  // already.
  return fs::is_directory(APath, ec);
}

bool FileExists(const std::string& APath) {
  struct stat info {};
  // stat follows links, so a link whose target is gone counts as no file.
  return ::stat(APath.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string ReadWholeFile(const std::string& APath) {
  TFd fd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw FileError("Cannot open file", APath, errno);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError("Cannot read file", APath, errno);
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

void ReplaceFile(const std::string& APath, std::string_view AContent) {
  // A name of this process and call of its own beside the target, then one rename.
  static std::atomic<unsigned> counter{0};
  // In process 812 the first call for "a.json" writes "a.json.tmp-812-0"; rename works only within
  // one file system, hence the same folder.
  const std::string temp =
      APath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  TFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.Get() < 0) throw FileError("Cannot create file", APath, errno);
  const char* data = AContent.data();
  size_t left = AContent.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.Get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno. The code is saved before unlink can change it.
      const int error = written < 0 ? errno : EIO;
      ::unlink(temp.c_str());
      throw FileError("Cannot write file", APath, error);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  // close can report a delayed write error, so it comes before the rename; Release keeps the
  // destructor from closing the descriptor again.
  if (::close(fd.Release()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw FileError("Cannot write file", APath, error);
  }
  if (::rename(temp.c_str(), APath.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw FileError("Cannot replace file", APath, error);
  }
}

}  // namespace oss::platform

/*
 * Gives the tests an isolated place to run the library in: temporary folders and environment
 * variables that last as long as their owner, loopback sockets that accept or hang, and readers
 * for files, results and kernel tables. TLibraryEnv points its variables into its own folders, and
 * NewServiceAt stores an address through it before starting a service. The variables belong to the
 * whole process, so a TLibraryEnv has to exist before the service under test and outlive it. A
 * folder or listener object that cannot be set up raises std::runtime_error, whereas ReadFile and
 * ReadSocketTable answer a missing file with an empty value.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Base64.h"
#include "Folders.h"
#include "Registry.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {

namespace fs = std::filesystem;

namespace {
constexpr const char* kRelaymonKey = "\\Software\\Quillane\\Tools\\Relaymon\\";
}

TTempDir::TTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "oss-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer of its own; the finished name
  // is kept only once the folder exists.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which would end the process if it
  // left a destructor.
  fs::remove_all(FPath, ec);
}

TScopedEnv::TScopedEnv(std::string AName, const std::string& AValue) : FName(std::move(AName)) {
  if (const char* old = std::getenv(FName.c_str())) {
    // Kept apart from the value, because a variable set to empty text must come back as empty and
    // not as unset.
    FHadValue = true;
    // Copied now, since the setenv below may invalidate the pointer that getenv gave.
    FOldValue = old;
  }
  setenv(FName.c_str(), AValue.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  if (FHadValue)
    setenv(FName.c_str(), FOldValue.c_str(), 1);
  else
    unsetenv(FName.c_str());
}

// The folders are declared before the variables, so their paths exist when the variables are set,
// and the variables are restored before the folders are removed. The ARP file is created at once
// so that cat has something to read.
TLibraryEnv::TLibraryEnv()
    : FDocsEnv("OSS_DOCUMENTS_DIR", FDocs.Path()),
      FRegEnv("OSS_REGISTRY_DIR", FReg.Path()),
      FArpEnv("OSS_ARP_COMMAND", "cat '" + FBin.Path() + "/arp.txt'"),
      FRcHostEnv("OSS_REMOTE_CONTROL_IP", LoopbackIp(3)) {
  SetArpTable("");
}

std::string TLibraryEnv::AppDir() const { return AppDirOf(ExeName()); }

std::string TLibraryEnv::AppDirOf(const std::string& AAppName) const {
  return DocumentsDir() + "/" + AAppName + "/";
}

void TLibraryEnv::SetArpTable(const std::string& ATable) {
  WriteFile(FBin.Path() + "/arp.txt", ATable);
}

void TLibraryEnv::WriteServerInfo(const std::vector<std::string>& ALines, bool ARaw) {
  WriteServerInfoOf(ExeName(), ALines, ARaw);
}

void TLibraryEnv::WriteServerInfoOf(const std::string& AAppName,
                                    const std::vector<std::string>& ALines, bool ARaw) {
  const std::string dir = AppDirOf(AAppName);
  // A host's folder need not exist yet, and the stream in WriteFile would not create it.
  fs::create_directories(dir);
  std::string content;
  for (const std::string& line : ALines)
    content += (ARaw ? line : platform::Base64Encode(line)) + "\r\n";
  WriteFile(dir + "OssServerInfo", content);
}

void TLibraryEnv::WriteRegistryIp(const std::string& AIp) {
  platform::WriteRegistryText(kRelaymonKey, "CorvelIP", AIp);
}

std::string TLibraryEnv::ReadRegistryIp() const {
  return platform::ReadRegistryText(kRelaymonKey, "CorvelIP").value_or("");
}

std::string TLibraryEnv::ReadServerInfoFile() const { return ReadFile(AppDir() + "OssServerInfo"); }

std::string LoopbackIp(int AIndex) {
  const unsigned pid = static_cast<unsigned>(getpid());
  std::ostringstream ip;
  ip << "127." << (2 + ((pid >> 14) % 250)) << "." << ((pid >> 6) & 255) << "."
     << ((pid & 63) * 4 + static_cast<unsigned>(AIndex & 3));
  return ip.str();
}

TBlackhole::TBlackhole(const std::string& AIp, uint16_t APort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  inet_pton(AF_INET, AIp.c_str(), &addr.sin_addr);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  FSockets.push_back(listener);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A backlog of 0 keeps the accept queue as short as the kernel allows, so few connections fill
  // it.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 0) != 0)
    throw std::runtime_error("blackhole listener failed");
  // Fill the accept queue; connects beyond it are left unanswered.
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because a filler that finds the queue full would otherwise hang this
    // constructor. The fillers stay open in FSockets to keep their places.
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    FSockets.push_back(filler);
    connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // Gives the fillers' handshakes time to finish before a test connects.
  usleep(50 * 1000);
}

TBlackhole::~TBlackhole() {
  for (int fd : FSockets) close(fd);
}

int ListenTcp(const std::string& AIp, uint16_t APort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  inet_pton(AF_INET, AIp.c_str(), &addr.sin_addr);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 64) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

TTcpListener::TTcpListener(const std::string& AIp, uint16_t APort)
    : FSocket(ListenTcp(AIp, APort)) {
  // A throw here means the destructor runs only for a socket that was really opened.
  if (FSocket < 0) throw std::runtime_error("listener on " + AIp + " failed");
}

TTcpListener::~TTcpListener() { close(FSocket); }

bool WaitUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline: it catches a condition that came true during the final
  // sleep, and a zero timeout still tests once.
  return ACondition();
}

TIntfRef<TCorvelSvc> NewServiceAt(TLibraryEnv& AEnv, const std::string& AIp) {
  // Must come before NewService, so that the address is already stored when the service starts up.
  AEnv.WriteServerInfo({AIp, "http://" + AIp + ":8091/"});
  auto svc = TIntfRef<TCorvelSvc>::Adopt(TCorvelSvc::NewService());
  if (!WaitUntil([&] { return svc->Config().Ready(); })) svc.reset();
  return svc;
}

std::string ExeName() { return platform::HostExecutableName(); }

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int CountOf(const std::string& AText, const std::string& APiece) {
  int count = 0;
  // Moves on by one character, not by the piece's length: "aa" in "aaa" counts 2.
  for (size_t at = AText.find(APiece); at != std::string::npos; at = AText.find(APiece, at + 1))
    ++count;
  return count;
}

std::vector<TSocketRow> ReadSocketTable(const std::string& APath) {
  std::vector<TSocketRow> rows;
  std::istringstream table(ReadFile(APath));
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    TSocketRow row;
    std::string slot, queues, timer, retransmits, uid, timeout;
    fields >> slot >> row.Local >> row.Remote >> row.State >> queues >> timer >> retransmits >>
        uid >> timeout >> row.Inode;
    // A line with fewer than ten columns fails the extraction and is dropped; reaching the line's
    // end right after the inode is no failure.
    if (fields) rows.push_back(std::move(row));
  }
  return rows;
}

std::string SocketTableAddress(const std::string& AIp, uint16_t APort) {
  in_addr address{};
  if (::inet_pton(AF_INET, AIp.c_str(), &address) != 1) return {};
  char text[32];
  // The address is printed in network byte order as the machine loads it, but the port in host
  // order, so APort is not passed through htons.
  std::snprintf(text, sizeof text, "%08X:%04X", address.s_addr, APort);
  return text;
}

void WriteFile(const std::string& APath, const std::string& AContent) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AContent;
}

nlohmann::json DataOf(const TOssResult& AResult) {
  return AResult.Data.HasValue() ? nlohmann::json::parse(AResult.Data.Serialize())
                                 : nlohmann::json();
}

}  // namespace oss::test

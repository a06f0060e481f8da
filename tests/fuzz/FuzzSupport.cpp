/*
 * Prepares the process a fuzz target runs in: temporary folders, environment variables, a
 * simulated box and a service that has located it. Service() asks for Box(), which calls
 * UseTemporaryFolders(), so the first use of the service brings up the rest in that order. The
 * paths live in function statics, and a non-empty root marks the folders as made. Box and service
 * are created once and not deleted here. A set-up step that is checked and fails ends in Fail(),
 * which aborts.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Base64.h"
#include "Folders.h"
#include "SimBox.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::fuzz {

namespace fs = std::filesystem;

namespace {

std::string& Root() {
  static std::string root;
  return root;
}

std::string& Documents() {
  static std::string documents;
  return documents;
}

void RemoveRoot() {
  // With an error code, remove_all reports a file system error there instead of throwing during
  // exit.
  std::error_code ec;
  if (!Root().empty()) fs::remove_all(Root(), ec);
}

}  // namespace

void UseTemporaryFolders() {
  if (!Root().empty()) return;
  std::string tmpl = (fs::temp_directory_path() / "oss-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) Fail("mkdtemp failed");
  Root() = tmpl;
  // Registered after Root() has built its string, so at exit the handler runs before that string
  // is destroyed.
  std::atexit(RemoveRoot);
  Documents() = tmpl + "/docs";
  fs::create_directories(Documents());
  fs::create_directories(tmpl + "/reg");
  setenv("OSS_DOCUMENTS_DIR", Documents().c_str(), 1);
  setenv("OSS_REGISTRY_DIR", (tmpl + "/reg").c_str(), 1);
  setenv("OSS_ARP_COMMAND", "true", 1);
  // Traffic stays on loopback: no proxy may take a transfer elsewhere.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"})
    unsetenv(name);
}

const std::string& DocumentsDir() { return Documents(); }

std::string LoopbackIp() {
  const auto pid = static_cast<unsigned>(getpid());
  std::ostringstream ip;
  ip << "127." << (252 + (pid >> 16) % 3) << "." << ((pid >> 8) & 255) << "." << (pid & 255);
  return ip.str();
}

test::TSimBox& Box() {
  static test::TSimBox* box = [] {
    UseTemporaryFolders();
    return new test::TSimBox(LoopbackIp());
  }();
  return *box;
}

TCorvelSvc& Service() {
  static TCorvelSvc* svc = [] {
    const std::string ip = Box().Ip();
    // The stored address answers, so the start-up confirms it and no discovery starts.
    const std::string dir = Documents() + "/" + platform::HostExecutableName() + "/";
    fs::create_directories(dir);
    // The temporary stream closes with this statement, so the file is complete before NewService()
    // runs.
    std::ofstream(dir + "OssServerInfo", std::ios::binary)
        << platform::Base64Encode(ip) << "\r\n"
        << platform::Base64Encode(TOssConfig::ServerAddrOf(ip)) << "\r\n";
    TCorvelSvc* made = TCorvelSvc::NewService();
    // Waits at least 5 seconds, 500 times 10 ms, before giving up.
    for (int i = 0; i < 500 && !made->Config().Ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!made->Config().Ready()) Fail("the service did not locate the simulated box");
    return made;
  }();
  return *svc;
}

void Fail(const std::string& AWhat) {
  std::fprintf(stderr, "fuzz property failed: %s\n", AWhat.c_str());
  std::abort();
}

}  // namespace oss::fuzz

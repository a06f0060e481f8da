// The settings object: the IPv4 text rule, the stored address (file and user setting), the
// confirmation of a new address and the discovery callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Base64.h"
#include "TestSupport.h"
#include "uDll.h"

namespace oss::test {
namespace {

namespace fs = std::filesystem;

TEST(IsIPv4FormatTest, Table) {
  const struct {
    const char* Text;
    bool Valid;
  } cases[] = {
      {"192.168.1.10", true},
      {"192.168.001.010", true},
      {" 192.168.1.10 ", true},
      {"\t192.168.1.10\r\n", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"192 168 1 10", true},   // blanks separate parts as "." does
      {"192. 168.1.10", true},  // blanks after a "." are skipped
      {"192.168.1", false},
      {"1..2.3", false},
      {"1.2.3.4.", false},  // a final "." leaves an empty fifth part
      {".1.2.3", false},
      {"256.1.1.1", false},
      {"1.2.3.256", false},
      {"192.168.1.x", false},
      {"192.168.1.10.5", false},
      {"192.168.1 .10", true},
      {"192.168.1.1 0", false},  // five parts
      {"", false},
      {"   ", false},
      {"-1.2.3.4", false},
      {"99999999999.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TOssConfig::IsIPv4Format(c.Text), c.Valid) << c.Text;
}

// Everything behind a NUL would be lost on the way to the socket layer and into the URL.
TEST(IsIPv4FormatTest, ANulAnywhereFails) {
  using namespace std::string_literals;
  for (const std::string& text : {"127.0.0.1\0"s, "127.0.0.1\0.5"s, "127.0.0.1\0 junk"s,
                                  '\0' + "127.0.0.1"s, "127.0\0.0.1"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(TOssConfig::IsIPv4Format(text));
  }
}

class ConfigTest : public ::testing::Test {
 protected:
  TLibraryEnv Env;
};

TEST_F(ConfigTest, AppNameIsTheExecutableNameAndTheFolderIsMade) {
  // Test executables carry no "." in their names: the name is kept whole.
  TOssConfig config;
  EXPECT_EQ(config.AppName(), ExeName());
  EXPECT_FALSE(config.AppName().empty());
  const std::string dir = config.GetPubDocPath();
  EXPECT_EQ(dir, Env.DocumentsDir() + "/" + ExeName() + "/");
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(ConfigTest, NothingStored) {
  TOssConfig config;
  EXPECT_EQ(config.Ip(), "");
  EXPECT_EQ(config.Addr(), "");
  EXPECT_EQ(config.MacAddr(), "");
  EXPECT_FALSE(config.Ready());
}

TEST_F(ConfigTest, UserSettingOnly) {
  Env.WriteRegistryIp("192.168.1.10");
  TOssConfig config;
  EXPECT_EQ(config.Ip(), "192.168.1.10");
  EXPECT_EQ(config.Addr(), "http://192.168.1.10:8091/");
  EXPECT_EQ(config.ReadReg(), "192.168.1.10");
  EXPECT_FALSE(config.Ready());
}

TEST_F(ConfigTest, StoredFileLines) {
  const struct {
    const char* Name;
    std::vector<std::string> Lines;
    bool Raw;
    std::string Ip, Mac;
  } cases[] = {
      {"one line", {"10.0.0.1"}, false, "", ""},
      {"two lines", {"10.0.0.1", "http://10.0.0.1:8091/"}, false, "10.0.0.1", ""},
      {"line 2 other", {"10.0.0.1", "whatever"}, false, "10.0.0.1", ""},
      {"three lines",
       {"10.0.0.1", "x", "AA:BB:CC:DD:EE:FF"},
       false,
       "10.0.0.1",
       "AA:BB:CC:DD:EE:FF"},
      {"four lines", {"10.0.0.1", "x", "AA:BB:CC:DD:EE:FF", "y"}, false, "10.0.0.1", ""},
      {"damaged line", {"MTAu*MC4w\x01LjE=", "x"}, true, "10.0.0.1", ""},
      {"LF line ends", {"MTAuMC4wLjE=\nx"}, true, "10.0.0.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The file decides: the user setting is not read when the file exists.
    Env.WriteRegistryIp("192.168.1.10");
    Env.WriteServerInfo(c.Lines, c.Raw);
    TOssConfig config;
    EXPECT_EQ(config.Ip(), c.Ip);
    EXPECT_EQ(config.Addr(), c.Ip.empty() ? "" : "http://" + c.Ip + ":8091/");
    EXPECT_EQ(config.MacAddr(), c.Mac);
    EXPECT_FALSE(config.Ready());
  }
}

// A value written by hand ("echo 127.0.0.1 > .../CorvelIP") ends with a line end.
TEST_F(ConfigTest, BlanksAndLineEndsAroundALoadedAddressAreDropped) {
  using namespace std::string_literals;
  const struct {
    const char* Name;
    bool InFile;  // else the user setting
    std::string Stored, Ip;
  } cases[] = {
      {"setting written by echo", false, "127.0.0.1\n", "127.0.0.1"},
      {"setting with blanks and CR LF", false, " \t10.0.0.1\r\n", "10.0.0.1"},
      {"file line with a line end", true, "10.0.0.1\r\n", "10.0.0.1"},
      {"file line with blanks", true, "  10.0.0.1 ", "10.0.0.1"},
      // A NUL is no blank: it stays, and the address fails the IPv4 rule.
      {"setting with a NUL inside", false, "10.0.0.1\0.5\n"s, "10.0.0.1\0.5"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(Env.AppDir() + "OssServerInfo");
    if (c.InFile)
      Env.WriteServerInfo({c.Stored, "x"});
    else
      Env.WriteRegistryIp(c.Stored);
    TOssConfig config;
    EXPECT_EQ(config.Ip(), c.Ip);
    EXPECT_EQ(config.Addr(), "http://" + c.Ip + ":8091/");
    EXPECT_EQ(TOssConfig::IsIPv4Format(config.Ip()), c.Ip.find('\0') == std::string::npos);
  }
}

// Bytes this process has read through read() and its kin so far.
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

TEST_F(ConfigTest, StoredFileIsReadNoFurtherThanItsLinesInUse) {
  // Three lines as saved, then 10 MB of line breaks.
  Env.WriteServerInfo({"10.0.0.1", "x", "AA:BB:CC:DD:EE:FF"});
  {
    std::ofstream out(Env.AppDir() + "OssServerInfo", std::ios::binary | std::ios::app);
    const std::string breaks(1 << 20, '\n');
    for (int i = 0; i < 10; ++i) out << breaks;
  }
  const uint64_t before = BytesReadSoFar();
  TOssConfig config;
  const uint64_t read = BytesReadSoFar() - before;
  EXPECT_EQ(config.Ip(), "10.0.0.1");
  EXPECT_EQ(config.MacAddr(), "");  // more than three lines
  EXPECT_LT(read, 64u * 1024) << read << " bytes read";
}

// Only a regular file holds a setting: a FIFO in its place would block the service's
// creation until someone wrote to it.
TEST_F(ConfigTest, SpecialFilesCountAsMissing) {
  const std::string setting = Env.RegistryDir() + "/Software/Quillane/Tools/Relaymon/CorvelIP";
  const struct {
    const char* Name;
    bool FifoFile, FifoSetting;
    std::string Ip;
  } cases[] = {
      {"stored file is a FIFO: the setting is read", true, false, "10.0.0.7"},
      {"setting is a FIFO", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::create_directories(Env.AppDir());
    fs::create_directories(fs::path(setting).parent_path());
    fs::remove(Env.AppDir() + "OssServerInfo");
    fs::remove(setting);
    if (c.FifoFile) {
      ASSERT_EQ(::mkfifo((Env.AppDir() + "OssServerInfo").c_str(), 0600), 0);
    }
    if (c.FifoSetting) {
      ASSERT_EQ(::mkfifo(setting.c_str(), 0600), 0);
    } else {
      Env.WriteRegistryIp("10.0.0.7");
    }
    auto loaded = std::async(std::launch::async, [] { return TOssConfig().Ip(); });
    if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the creation blocks on a FIFO";
      // Let the blocked reader go: an open for writing and a close give it an end of file.
      for (const std::string& fifo : {Env.AppDir() + "OssServerInfo", setting}) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    EXPECT_EQ(loaded.get(), c.Ip);
  }
}

TEST_F(ConfigTest, EmptyFileLeavesNoAddress) {
  Env.WriteRegistryIp("192.168.1.10");
  Env.WriteServerInfo({});
  TOssConfig config;
  EXPECT_EQ(config.Ip(), "");
  EXPECT_EQ(config.Addr(), "");
}

TEST_F(ConfigTest, UnreadableFileFailsTheCreation) {
  fs::create_directories(Env.AppDir());
  // Opens, but every read fails (also for a privileged user).
  fs::create_symlink("/proc/self/mem", Env.AppDir() + "OssServerInfo");
  EXPECT_THROW(TOssConfig{}, std::runtime_error);
}

TEST_F(ConfigTest, UnreadableUserSettingFailsTheCreation) {
  const std::string dir = Env.RegistryDir() + "/Software/Quillane/Tools/Relaymon";
  fs::create_directories(dir);
  fs::create_symlink("/proc/self/mem", dir + "/CorvelIP");
  EXPECT_THROW(TOssConfig{}, std::runtime_error);
}

// Confirmation of a new address against a loopback address of this test's own.
class SetServerIpTest : public ConfigTest {
 protected:
  void SetUp() override {
    Env.WriteServerInfo({OldIp, "http://" + OldIp + ":8091/"});
    Env.WriteRegistryIp(OldIp);
  }

  void ExpectUnchanged(TOssConfig& AConfig, bool AReady) {
    EXPECT_EQ(AConfig.Ip(), OldIp);
    EXPECT_EQ(AConfig.Addr(), "http://" + OldIp + ":8091/");
    EXPECT_EQ(AConfig.Ready(), AReady);
    EXPECT_EQ(Env.ReadServerInfoFile(), platform::Base64Encode(OldIp) + "\r\n" +
                                            platform::Base64Encode("http://" + OldIp + ":8091/") +
                                            "\r\n");
    EXPECT_EQ(Env.ReadRegistryIp(), OldIp);
  }

  const std::string OldIp = "10.1.2.3";
  const std::string BoxIp = LoopbackIp(0);
};

TEST_F(SetServerIpTest, ReachableAddressIsStoredEverywhere) {
  TTcpListener box(BoxIp, 8091);
  Env.WriteServerInfo({OldIp, "x", "AA:BB:CC:DD:EE:FF"});
  TOssConfig config;
  ASSERT_TRUE(config.SetServerIp(BoxIp));
  EXPECT_TRUE(config.Ready());
  EXPECT_EQ(config.Ip(), BoxIp);
  EXPECT_EQ(config.Addr(), "http://" + BoxIp + ":8091/");
  EXPECT_EQ(config.MacAddr(), "AA:BB:CC:DD:EE:FF");  // saving leaves the loaded MAC alone
  // Loopback has no ARP entry: two lines only.
  EXPECT_EQ(Env.ReadServerInfoFile(), platform::Base64Encode(BoxIp) + "\r\n" +
                                          platform::Base64Encode("http://" + BoxIp + ":8091/") +
                                          "\r\n");
  EXPECT_EQ(Env.ReadRegistryIp(), BoxIp);
  // And a new object reads the same address back.
  TOssConfig again;
  EXPECT_EQ(again.Ip(), BoxIp);
  EXPECT_EQ(again.MacAddr(), "");
}

// Blanks that the IPv4 rule lets stand around the text do not reach the stored address.
TEST_F(SetServerIpTest, BlanksAroundTheAddressAreDropped) {
  TTcpListener box(BoxIp, 8091);
  TOssConfig config;
  ASSERT_TRUE(config.SetServerIp(" " + BoxIp + "\t "));
  EXPECT_EQ(config.Ip(), BoxIp);
  EXPECT_EQ(config.Addr(), "http://" + BoxIp + ":8091/");
  EXPECT_EQ(Env.ReadRegistryIp(), BoxIp);
  EXPECT_EQ(TOssConfig().Ip(), BoxIp);
}

TEST_F(SetServerIpTest, FailuresChangeNothing) {
  TTcpListener box(BoxIp, 8091);
  const std::string refused = LoopbackIp(1);  // nothing listens there
  const std::string silent = LoopbackIp(2);
  TBlackhole hole(silent, 8091);
  const struct {
    const char* Name;
    std::string Ip;
  } cases[] = {
      {"not IPv4 text", "127.0.0"},
      {"refused", refused},
      {"no answer", silent},
      {"NUL inside", BoxIp + std::string("\0.9", 3)},
      // The rule passes it only with its blank: stored, it would be no IPv4 text.
      {"a final \".\" before a blank", BoxIp + ". "},
  };
  for (bool ready : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (ready ? ", ready before" : ""));
      TOssConfig config;
      config.SetReady(ready);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(config.SetServerIp(c.Ip));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      ExpectUnchanged(config, ready);
    }
  }
}

TEST_F(SetServerIpTest, FailedSaveRaisesAfterTheAddressTookEffect) {
  TTcpListener box(BoxIp, 8091);
  TOssConfig config;
  // The stored file cannot be replaced: its name is taken by a folder.
  fs::remove(Env.AppDir() + "OssServerInfo");
  fs::create_directories(Env.AppDir() + "OssServerInfo/x");
  EXPECT_THROW(config.SetServerIp(BoxIp), std::runtime_error);
  EXPECT_EQ(config.Ip(), BoxIp);
  EXPECT_EQ(config.Addr(), "http://" + BoxIp + ":8091/");
  EXPECT_TRUE(config.Ready());
  EXPECT_EQ(Env.ReadRegistryIp(), OldIp);  // the failed save skipped the user setting
}

TEST_F(ConfigTest, CheckIpPortProbesTheGivenPort) {
  const std::string ip = LoopbackIp(0);
  TTcpListener other(ip, 18091);
  EXPECT_TRUE(TOssConfig::CheckIpPort(ip, 18091));
  EXPECT_FALSE(TOssConfig::CheckIpPort(ip, 8091));
  TOssConfig config;
  EXPECT_FALSE(config.CheckConnect(ip));
  TTcpListener box(ip, 8091);
  EXPECT_TRUE(config.CheckConnect(ip));
  // The probe never goes to the part before a NUL.
  EXPECT_FALSE(TOssConfig::CheckIpPort(ip + std::string("\0junk", 5), 18091));
}

// Writers on several threads at once, readers alongside: every address read is whole, and
// the last confirmed address is the same in memory, in the file and in the user setting.
TEST_F(SetServerIpTest, ConcurrentWritersLeaveOneAddressEverywhere) {
  const std::vector<std::string> ips = {LoopbackIp(0), LoopbackIp(1), LoopbackIp(2)};
  std::vector<std::unique_ptr<TTcpListener>> boxes;
  for (const std::string& ip : ips) boxes.push_back(std::make_unique<TTcpListener>(ip, 8091));
  TOssConfig config;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string addr = config.Addr();
      bool whole = addr == "http://" + OldIp + ":8091/";
      for (const std::string& ip : ips) whole = whole || addr == "http://" + ip + ":8091/";
      if (!whole) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string& ip : ips)
    writers.emplace_back([&config, ip] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(config.SetServerIp(ip));
    });
  for (std::thread& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  const std::string ip = config.Ip();
  EXPECT_EQ(Env.ReadRegistryIp(), ip);
  EXPECT_EQ(Env.ReadServerInfoFile(), platform::Base64Encode(ip) + "\r\n" +
                                          platform::Base64Encode("http://" + ip + ":8091/") +
                                          "\r\n");
}

class HandleFoundCorvelTest : public ConfigTest {
 protected:
  static std::unique_ptr<TServerDict> Dict(std::initializer_list<std::string> AIps) {
    auto dict = std::make_unique<TServerDict>();
    for (const std::string& ip : AIps) (*dict)[ip] = "box " + ip;
    return dict;
  }
};

TEST_F(HandleFoundCorvelTest, FirstReachableKeyInOrderWins) {
  // The dictionary walks its keys in text order.
  const std::string first = std::min(LoopbackIp(1), LoopbackIp(2));
  const std::string second = std::max(LoopbackIp(1), LoopbackIp(2));
  TTcpListener a(first, 8091);
  TTcpListener b(second, 8091);
  TOssConfig config;
  config.HandleFoundCorvel(Dict({second, first}));
  EXPECT_TRUE(config.Ready());
  EXPECT_EQ(config.Ip(), first);
  EXPECT_EQ(Env.ReadRegistryIp(), first);
}

TEST_F(HandleFoundCorvelTest, UnreachableFirstThenReachableSecond) {
  const std::string first = std::min(LoopbackIp(1), LoopbackIp(2));
  const std::string second = std::max(LoopbackIp(1), LoopbackIp(2));
  TTcpListener b(second, 8091);
  TOssConfig config;
  config.HandleFoundCorvel(Dict({first, second}));
  EXPECT_TRUE(config.Ready());
  EXPECT_EQ(config.Ip(), second);
}

TEST_F(HandleFoundCorvelTest, FirstKeyIsTriedWhenAlreadyReady) {
  const std::string known = LoopbackIp(0);
  const std::string found = LoopbackIp(1);
  TTcpListener a(known, 8091);
  TTcpListener b(found, 8091);
  TOssConfig config;
  ASSERT_TRUE(config.SetServerIp(known));
  config.HandleFoundCorvel(Dict({found}));
  EXPECT_EQ(config.Ip(), found);
}

TEST_F(HandleFoundCorvelTest, NothingReachableOrNothingFound) {
  TOssConfig config;
  config.HandleFoundCorvel(nullptr);
  config.HandleFoundCorvel(Dict({}));
  config.HandleFoundCorvel(Dict({LoopbackIp(1), "not an address"}));
  EXPECT_FALSE(config.Ready());
  EXPECT_EQ(config.Ip(), "");
  EXPECT_EQ(Env.ReadServerInfoFile(), "");
}

}  // namespace
}  // namespace oss::test

// File upload and the upload notice against the simulated box: the checks and codes in their
// order, the read of the whole file, the token, the PUT to the token's URL, and the notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "DebugCapture.h"
#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxStorage.h"
#include "SimBoxUpload.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";
const std::string kRefused = "Upload file not found or too large to upload!";
const std::string kNoToken = "Unable to get upload token from server.";
const std::string kNoRequest = "Can no  t obtain networ resource from system.";
const std::string kSuccess = "File upload success.";
const std::string kServerError = "File upload fails due to server error. upload url = ";
const std::string kResponseIs = ".response is ";
const std::string kEmptyMd5 = "1B2M2Y8AsgTpgAmY7PhCfg==";

// A sparse file of `ASize` bytes: no disk cost.
std::string SparseFile(const std::string& APath, uint64_t ASize) {
  WriteFile(APath, "");
  fs::resize_file(APath, ASize);
  return APath;
}

// Makes the request-object factory refuse while it lives, and lets it make objects again after.
struct TNoRequestObjects {
  TNoRequestObjects() { platform::SetHttpFactoryAvailable(false); }
  ~TNoRequestObjects() { platform::SetHttpFactoryAvailable(true); }
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
    Debug.Clear();
  }
  void TearDown() override { platform::SetHttpFactoryAvailable(true); }

  TOssResult Upload(const std::string& AFile, const std::string& APath = "/",
                    bool ACheckMd5 = false, const std::vector<std::string>* ATags = nullptr,
                    bool AOverride = false) {
    TOssResult result;
    result.Code = -1;
    Svc->UploadFile(AFile, APath, ATags, ACheckMd5, AOverride, result);
    return result;
  }

  std::string File(const std::string& AName, const std::string& AContent) {
    const std::string path = Dir.Path() + "/" + AName;
    WriteFile(path, AContent);
    return path;
  }

  std::vector<TSimRequest> Puts() const {
    std::vector<TSimRequest> puts;
    for (TSimRequest& r : Box.Requests())
      if (r.Method == "PUT") puts.push_back(std::move(r));
    return puts;
  }

  TDebugCapture Debug;
  TLibraryEnv Env;
  TTempDir Dir;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimStorage& Storage = TSimStorage::Of(Box);
  TSimUploads& Uploads = TSimUploads::Of(Box);
  TIntfRef<TCorvelSvc> Svc;
};

// Files refused before anything is sent: not even the token is asked for.
TEST_F(UploadTest, RefusedFilesSendNothing) {
  struct TCase {
    std::string Name;
    std::string Path;
    bool Ready;
    int Code;
    std::string Msg;
  };
  const std::string dir = Dir.Path();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<TCase> cases = {
      {"not ready, no file either", dir + "/missing.nc", false, 1, kNotReady},
      {"not ready, a good file", File("good.nc", "G0"), false, 1, kNotReady},
      {"missing file", dir + "/missing.nc", true, 5, kRefused},
      {"folder", dir, true, 5, kRefused},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"fifo", fifo, true, 5, kRefused},
      {"one byte over the limit", SparseFile(dir + "/over.bin", 200000001), true, 5, kRefused},
      {"4 GiB and one byte", SparseFile(dir + "/huge.bin", 4294967297ull), true, 5, kRefused},
  };
  // Files that pass the size test but cannot be read whole as tested. Root reads any mode,
  // so these come from the kernel's own files where the machine has them.
  const auto ifPresent = [&](const char* AName, const char* APath) {
    if (fs::exists(APath)) cases.push_back({AName, APath, true, 5, kRefused});
  };
  ifPresent("write-only attribute: open fails", "/sys/bus/platform/drivers_probe");
  ifPresent("size 0, yet bytes to read: more than tested", "/proc/self/status");
  ifPresent("size 4096, fewer bytes to read: a short read",
            "/sys/kernel/mm/transparent_hugepage/enabled");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Svc->Config().SetReady(c.Ready);
    const TOssResult r = Upload(c.Path);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(DataOf(r), json::object());
    EXPECT_TRUE(Box.Requests().empty());
  }
}

TEST_F(UploadTest, SizeLimitIsTheFull64BitSize) {
  struct TCase {
    uint64_t Size;
    bool Refused;
  };
  const TCase cases[] = {
      {0, false},
      {200000000, false},  // decimal, not MiB
      {200000001, true},
      {209715200, true},      // 200 MiB
      {4294967297ull, true},  // low 32 bits alone would read 1
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string path = SparseFile(Dir.Path() + "/s" + std::to_string(c.Size), c.Size);
    uint64_t size = 0;
    EXPECT_EQ(TCorvelSvc::CheckUploadFile(path, size), c.Refused);
    EXPECT_EQ(TCorvelSvc::CheckUploadFile(path), c.Refused);
    EXPECT_EQ(size, c.Size);
  }
  // Only a regular file passes: a FIFO or a device would block its reader on open.
  const std::string fifo = Dir.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, Dir.Path(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(TCorvelSvc::CheckUploadFile(path));
  }
}

// The token request carries what the host gave; the PUT carries the file's bytes to the URL
// of the token as it stands, with no header of the service's.
TEST_F(UploadTest, SuccessSendsTheBytesToTheTokensUrl) {
  const std::string binary = TSimStorage::GeneratedBytes(0, 300000);
  const std::vector<std::string> tags = {"\"steel\"", "3"};
  struct TCase {
    std::string Name;
    std::string Content;
    bool CheckMd5;
    std::string CustomPath;
    const std::vector<std::string>* Tags;
    bool Override;
  };
  const TCase cases[] = {
      {"empty file, digest asked", "", true, "/jobs", nullptr, false},
      {"digest not asked: the bytes still go", binary, false, "", &tags, true},
      {"digest asked", binary, true, "/jobs/week 1", nullptr, false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    const std::string name = "part" + std::to_string(++n) + ".nc";
    const TOssResult r =
        Upload(File(name, c.Content), c.CustomPath, c.CheckMd5, c.Tags, c.Override);
    ASSERT_EQ(r.Code, 0) << r.Msg;
    EXPECT_EQ(r.Msg, kSuccess);
    const auto issued = Uploads.Issued();
    ASSERT_FALSE(issued.empty());
    const TSimUploads::TIssued& token = issued.back();
    EXPECT_EQ(DataOf(r), json({{"fileUUID", token.Uuid}, {"entryPath", token.EntryPath}}));
    EXPECT_EQ(token.EntryPath, TSimUploads::EntryPathOf(c.CustomPath, name));

    // What the token request said about the file.
    EXPECT_EQ(token.Body["fileName"], name);
    EXPECT_EQ(token.Body["md5"], c.CheckMd5 ? TSimStorage::Md5Base64(c.Content) : "");
    if (c.CheckMd5 && c.Content.empty()) {
      EXPECT_EQ(token.Body["md5"], kEmptyMd5);
    }
    EXPECT_EQ(token.Body["override"], c.Override);
    EXPECT_EQ(token.Body["tags"].size(), c.Tags ? c.Tags->size() : 0u);

    // Token first, then one PUT, and no notice.
    const auto requests = Box.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(TSimBox::NormalisePath(requests[0].Path), "oss/upload");
    const TSimRequest& put = requests[1];
    EXPECT_EQ(put.Method, "PUT");
    EXPECT_EQ(put.Port, kSimStoragePort);
    EXPECT_EQ("http://" + Ip + ":9000" + put.Path + "?" + put.RawQuery, token.Url);
    EXPECT_FALSE(put.HasHeader("Content-Type")) << put.Header("Content-Type");
    EXPECT_FALSE(put.HasHeader("Expect"));
    EXPECT_EQ(put.Header("Content-Length"), std::to_string(c.Content.size()));
    EXPECT_TRUE(put.Body == c.Content) << put.Body.size() << " bytes arrived";
  }
}

// The token request and the PUT fail in their own ways, each with its code; for codes 4 and 6
// the debug output holds the box's answer, so that the user can see why.
TEST_F(UploadTest, TokenAndPutFailures) {
  struct TCase {
    std::string Name;
    std::function<void()> Setup;
    int Code;
    std::string Msg;  // exact; empty for code 17, whose text is the system's
    bool PutSent;
    std::string Line;  // the debug line; "@" stands for the upload URL; empty: none
  };
  const std::string noToken = "Unable to get upload token from server: ";
  const auto putAnswer = [this](TSimAnswer AAnswer) {
    return [this, AAnswer] { Uploads.ScriptNextPut(AAnswer); };
  };
  const TCase cases[] = {
      {"token refused",
       [this] { Box.ScriptOnce("POST", "oss/upload", TSimAnswer::Envelope(1, "No space")); }, 6,
       kNoToken, false, noToken + R"(status 200: {"msg":"No space","status":1})"},
      {"token answer not JSON",
       [this] { Box.ScriptOnce("POST", "oss/upload", TSimAnswer::NotJson(200, "<p>\nbusy</p>")); },
       6, kNoToken, false,
       noToken + "The answer of corvel is not JSON. status 200: <p>\\nbusy</p>"},
      {"token answered 503",
       [this] { Box.ScriptOnce("POST", "oss/upload", TSimAnswer::Empty(503)); }, 6, kNoToken,
       false, noToken + "status 503, no text"},
      // Only 200 counts, and an empty answer text ends the message.
      {"PUT answered 201", putAnswer(TSimAnswer::Empty(201)), 4, "", true,
       kServerError + "@: status 201, no text"},
      {"PUT answered 204", putAnswer(TSimAnswer::Empty(204)), 4, "", true,
       kServerError + "@: status 204, no text"},
      {"PUT answered 500", putAnswer(TSimAnswer::NotJson(500, "<html>disk full</html>")), 4, "",
       true, kServerError + "@: status 500: <html>disk full</html>"},
      {"PUT refused", [this] { Uploads.RefuseNextPut(); }, 17, "", false, ""},
      // The empty URL cannot even be opened.
      {"token without uploadUrl",
       [this] {
         Box.ScriptOnce("POST", "oss/upload",
                        TSimAnswer::Ok({{"uuid", "u-1"}, {"entryFullPath", "/a.nc"}}));
       },
       17, "", false, ""},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    Debug.Clear();
    const size_t issuedBefore = Uploads.Issued().size();
    c.Setup();
    const TOssResult r = Upload(File("f" + std::to_string(++n) + ".nc", "G1 X1"));
    EXPECT_EQ(r.Code, c.Code) << r.Msg;
    EXPECT_EQ(DataOf(r), json::object());
    EXPECT_EQ(Puts().size(), c.PutSent ? 1u : 0u);
    if (c.Code == 4) {
      const auto issued = Uploads.Issued();
      ASSERT_EQ(issued.size(), issuedBefore + 1);
      const std::string text = c.Name == "PUT answered 500" ? "<html>disk full</html>" : "";
      EXPECT_EQ(r.Msg, kServerError + issued.back().Url + kResponseIs + text);
    } else if (c.Code == 17) {
      EXPECT_FALSE(r.Msg.empty());
    } else {
      EXPECT_EQ(r.Msg, c.Msg);
    }
    std::string line = c.Line;
    if (const size_t at = line.find('@'); at != std::string::npos)
      line.replace(at, 1, Uploads.Issued().back().Url);
    EXPECT_EQ(Debug.Lines(), line.empty() ? std::vector<std::string>{} : std::vector{line});
    EXPECT_TRUE(Box.RequestsTo("oss/uploaded").empty());
  }
}

TEST_F(UploadTest, NoRequestObjectForTheToken) {
  const std::string file = File("a.nc", "G0");
  TNoRequestObjects none;
  const TOssResult r = Upload(file);
  EXPECT_EQ(r.Code, 6);
  EXPECT_EQ(r.Msg, kNoToken);
  EXPECT_TRUE(Box.Requests().empty());
  EXPECT_EQ(Debug.Lines(),
            std::vector<std::string>{"Unable to get upload token from server: no request object"});
}

// The box issues the token and then no request object can be made for the PUT.
TEST_F(UploadTest, NoRequestObjectForThePut) {
  Box.Route("POST", "oss/upload", [this](const TSimRequest&) {
    // The token request's own object exists by now; the next one is the PUT's.
    platform::SetHttpFactoryAvailable(false);
    return TSimAnswer::Ok(
        {{"uploadUrl", Box.StorageUrl("bucket/x")}, {"uuid", "u-7"}, {"entryFullPath", "/a.nc"}});
  });
  const TOssResult r = Upload(File("a.nc", "G0"));
  platform::SetHttpFactoryAvailable(true);
  EXPECT_EQ(r.Code, 7);
  EXPECT_EQ(r.Msg, kNoRequest);
  EXPECT_EQ(DataOf(r), json::object());
  EXPECT_EQ(Box.RequestsTo("oss/upload").size(), 1u);
  EXPECT_TRUE(Puts().empty());
}

// What the PUT stored comes back whole from a download with the digest check.
TEST_F(UploadTest, UploadedFileDownloadsWithTheSameBytes) {
  const std::string content = TSimStorage::GeneratedBytes(7, 1 << 20);
  const TOssResult up = Upload(File("plate.nc", content), "/round trip", true);
  ASSERT_EQ(up.Code, 0) << up.Msg;
  const std::string uuid = DataOf(up)["fileUUID"];
  const std::string local = Dir.Path() + "/back/plate.nc";
  TOssResult down;
  Svc->DownloadFile(uuid, local, true, down);
  ASSERT_EQ(down.Code, 0) << down.Msg;
  EXPECT_EQ(DataOf(down)["fileUuid"], uuid);
  EXPECT_TRUE(ReadFile(local) == content);
}

// A second upload to the same entry needs "override".
TEST_F(UploadTest, OverrideReachesTheBox) {
  const std::string file = File("same.nc", "G0");
  ASSERT_EQ(Upload(file, "/o").Code, 0);
  EXPECT_EQ(Upload(file, "/o").Code, 6);
  EXPECT_EQ(Upload(file, "/o", false, nullptr, true).Code, 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a process of its own: uploads a file of the largest size allowed with the address space
// capped well below it; the exit status tells what happened (0: refused with nothing sent).
int UploadUnderMemoryCap() {
  TLibraryEnv env;
  TTempDir dir;
  const std::string ip = LoopbackIp(2);
  TSimBox box(ip);
  TIntfRef<TCorvelSvc> svc = NewServiceAt(env, ip);
  if (!svc) return 2;
  const std::string file = SparseFile(dir.Path() + "/big.bin", 200000000);
  box.ClearRequests();
  long kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) kib = std::atol(line.c_str() + 7);
  const rlim_t cap = static_cast<rlim_t>(kib + 64 * 1024) * 1024;
  const rlimit limit{cap, cap};
  if (kib == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  TOssResult r;
  svc->UploadFile(file, "/", nullptr, true, false, r);
  return r.Code == 5 && r.Msg == kRefused && box.Requests().empty() ? 0 : 1;
}
#endif

// A file too large for the memory left to the process is refused, not sent empty or cut.
TEST(UploadMemoryTest, FileThatCannotBeHeldIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators do not survive an address-space cap";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(UploadUnderMemoryCap()), ::testing::ExitedWithCode(0), "");
#endif
}

class NotifyUploadedTest : public UploadTest {
 protected:
  // The identifier of a file the box has issued.
  std::string IssuedUuid() {
    const TOssResult r = Upload(File("n.nc", "G0"), "/n", false, nullptr, true);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    Box.ClearRequests();
    return DataOf(r)["fileUUID"];
  }
};

TEST_F(NotifyUploadedTest, TrueOnlyForAConfirmingEnvelope) {
  const std::string uuid = IssuedUuid();
  struct TCase {
    std::string Name;
    std::optional<TSimAnswer> Answer;  // none: the box's own
    bool Ready;
    bool Expected;
  };
  const TCase cases[] = {
      {"box confirms, no data member", std::nullopt, true, true},
      {"not ready: sent all the same", std::nullopt, false, true},
      {"status 1", TSimAnswer::Envelope(1, "OK"), true, false},
      {"msg in other letter case", TSimAnswer::Envelope(0, "ok"), true, false},
      {"not JSON", TSimAnswer::NotJson(), true, false},
      {"passing envelope, HTTP 201", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}}, 201), true,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    if (c.Answer) Box.ScriptOnce("POST", "oss/uploaded", *c.Answer);
    Svc->Config().SetReady(c.Ready);
    EXPECT_EQ(Svc->NotifyUploaded(uuid, "/n/n.nc", true), c.Expected);
    const auto sent = Box.RequestsTo("oss/uploaded", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].Body.empty());
    EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
  }
  // A file the box never issued.
  Svc->Config().SetReady(true);
  EXPECT_FALSE(Svc->NotifyUploaded("a11ced99999999999999999999999999", "/n/n.nc", true));
}

TEST_F(NotifyUploadedTest, QueryValuesInTheirForms) {
  struct TCase {
    std::string Uuid;
    std::string Path;
    bool Success;
  };
  const TCase cases[] = {
      {IssuedUuid(), "/jobs/week 1/caf\xC3\xA9 & co=#%.nc", true},
      // The identifier goes as it stands, marks included.
      {"A+b:c~d.e", "/x", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Uuid);
    Box.ClearRequests();
    Svc->NotifyUploaded(c.Uuid, c.Path, c.Success);
    const auto sent = Box.RequestsTo("oss/uploaded", "POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].RawQuery.rfind("uuid=" + c.Uuid + "&fullPath=", 0), 0u) << sent[0].RawQuery;
    const auto notices = Uploads.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().FullPath, c.Path);
    EXPECT_EQ(notices.back().UploadSuccess, c.Success ? "True" : "False");
  }
}

TEST_F(NotifyUploadedTest, NoRequestObjectSendsNothing) {
  TNoRequestObjects none;
  EXPECT_FALSE(Svc->NotifyUploaded("a11ced00000000000000000000000001", "/x", true));
  EXPECT_TRUE(Box.Requests().empty());
}

}  // namespace
}  // namespace oss::test

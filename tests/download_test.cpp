// File download by identifier and by path against the simulated box: the checks and codes in
// their order, the target, the transfer from the storage server and the MD5 check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "FileDescriptor.h"
#include "HttpDownload.h"
#include "RawHttpServer.h"
#include "SimBox.h"
#include "SimBoxStorage.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using TFile = TSimStorage::TFile;

// Goes with code 1, which the service gives for a valid identifier or any path as long as its
// configuration is not ready.
const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";
const std::string kSuccess = "Download file success.";
// Only the beginning of the message for code 11. The HTTP client's own reason follows it, so tests
// compare this prefix and look for the reason separately.
const std::string kTransferFails = "Download file fails with exception: ";

// A 32-character identifier of its own for each number.
std::string Uuid(int AN) {
  // The digits are appended and the last 32 characters kept, so a longer number pushes characters
  // off the front instead of making the text longer: 101 drops three of them and ends in "101".
  // The zeros in between keep 1 and 1000 apart.
  std::string id = "d0wn10ad000000000000000000000000" + std::to_string(AN);
  return id.substr(id.size() - 32);
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of a UTF-8 name,
// pass through as they are. Used to build the User-Agent the storage server should see.
std::string Upper(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

// The member order matters. Box needs Ip, and Storage is taken from Box, so they are declared in
// that order. Svc comes last and is therefore released first, while the simulated box and the
// library's environment are still there.
class DownloadTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use Svc unchecked. The
  // request log is emptied last, so that tests which count requests see only those they caused
  // themselves.
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
  }

  // The folder of the default target, one for each identifier. The result ends in "/", so callers
  // append the file name directly.
  std::string AreaDir(const std::string& AUuid) const {
    return Env.DocumentsDir() + "/" + ExeName() + "/OssFile/" + AUuid + "/";
  }

  TOssResult Download(const std::string& AUuid, const std::string& ALocal = "",
                      bool ACheckMd5 = false) {
    TOssResult result;
    // A value no test expects: a call that returned without setting a code would otherwise pass
    // for a success.
    result.Code = -1;
    Svc->DownloadFile(AUuid, ALocal, ACheckMd5, result);
    return result;
  }

  TLibraryEnv Env;
  TTempDir Out;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimStorage& Storage = TSimStorage::Of(Box);
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(DownloadTest, IdentifierIsCheckedBeforeReady) {
  // Lets the cases below tell a count of characters from a count of bytes.
  const std::string u = "\xC3\xBC";  // one character, two bytes
  struct TCase {
    const char* Name;
    std::string Uuid;
    bool Ready;
    int Code;
    std::string Msg;
  };
  // The length is counted in characters. The two-byte letter plus 30 more makes 32 bytes but 31
  // characters and is refused with code 2; with 31 more it is 33 bytes but 32 characters and
  // passes, so the next check answers with code 1. Separators are refused even at the right
  // length, since the identifier becomes a folder name.
  const TCase cases[] = {
      {"31 characters", Uuid(1).substr(1), false, 2, "File uuid invalid."},
      {"33 characters", Uuid(1) + "0", false, 2, "File uuid invalid."},
      {"31 characters, ready", Uuid(1).substr(1), true, 2, "File uuid invalid."},
      {"slash", "/" + Uuid(1).substr(1), true, 2, "File uuid invalid."},
      {"backslash", Uuid(1).substr(1) + "\\", true, 2, "File uuid invalid."},
      {"32 bytes, 31 characters", u + Uuid(1).substr(2), true, 2, "File uuid invalid."},
      {"32 characters, 33 bytes", u + Uuid(1).substr(1), false, 1, kNotReady},
      {"valid, not ready", Uuid(1), false, 1, kNotReady},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Svc->Config().SetReady(c.Ready);
    const TOssResult r = Download(c.Uuid, Out.Path() + "/x.bin");
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(DataOf(r), json::object());
  }
  // All cases end before the box is asked for anything and before the named target is created.
  EXPECT_TRUE(Box.Requests().empty());
  EXPECT_FALSE(fs::exists(Out.Path() + "/x.bin"));
}

// Each failure in the order the download meets it, with what it leaves behind.
TEST_F(DownloadTest, FailureCodesInTheirOrder) {
  // Setup prepares the box or the disk for one case and Check looks at what is left; both may be
  // null when there is nothing to do. Both get the identifier, because it is made only when the
  // case runs.
  struct TCase {
    const char* Name;
    std::function<void(const std::string& AUuid)> Setup;
    std::string Local;  // below Out; empty: the default target
    int Code;
    std::string Msg;  // exact, or the beginning for code 11 and 17
    std::function<void(const std::string& AUuid, const TOssResult& AResult)> Check;
  };
  const std::string out = Out.Path();
  // Shows that a failure was found before the box was asked for a token. It relies on the request
  // log being emptied before each case.
  const auto noTokenRequest = [this](const std::string&, const TOssResult&) {
    EXPECT_TRUE(Box.RequestsTo("oss/download").empty());
  };
  // Makes a Setup that stores a file whose token carries exactly this URL. The text is captured by
  // value, because the Setup runs long after this call has returned.
  const auto withUrl = [this](std::string AUrl) {
    return [this, AUrl](const std::string& AUuid) {
      TFile f = TFile::Of("a.bin", "abc");
      f.DownloadUrl = AUrl;
      Storage.AddFile(AUuid, f);
    };
  };
  const TCase cases[] = {
      {"named target exists",
       [&](const std::string& AUuid) {
         // The box does have the file, with other content, so an overwritten target would show as
         // "new" in the check.
         Storage.AddFile(AUuid, TFile::Of("a.bin", "new"));
         WriteFile(out + "/exists.bin", "old");
       },
       "exists.bin", 13, "Download file already exists, please check again.",
       [&](const std::string& AUuid, const TOssResult& AResult) {
         noTokenRequest(AUuid, AResult);
         EXPECT_EQ(ReadFile(out + "/exists.bin"), "old");
       }},
      {"named target's folders made and kept when no token comes", nullptr, "a/b/c/t.bin", 12,
       "Unable to get download token from server.",
       [&](const std::string&, const TOssResult&) {
         // The folders are made before the token is requested, and a failure at that later step
         // does not take them away again.
         EXPECT_TRUE(fs::is_directory(out + "/a/b/c"));
         EXPECT_FALSE(fs::exists(out + "/a/b/c/t.bin"));
       }},
      {"named target's folder cannot be made",
       [&](const std::string& AUuid) {
         Storage.AddFile(AUuid, TFile::Of("a.bin", "abc"));
         // A regular file stands where the path needs a folder, so "plain-file/sub" cannot be
         // created.
         WriteFile(out + "/plain-file", "");
       },
       "plain-file/sub/t.bin", 14, "Can not create download file, please check folder permission.",
       noTokenRequest},
      {"box knows no such file", nullptr, "", 12, "Unable to get download token from server.",
       nullptr},
      {"refused token request",
       [&](const std::string&) { Box.ScriptOnce("POST", "oss/download", TSimAnswer::NotJson()); },
       "", 12, "Unable to get download token from server.", nullptr},
      {"token's file name nested 100000 levels deep",
       [&](const std::string&) {
         // The text is well-formed JSON sent as it stands, with status 0. The expected end is the
         // ordinary code 12; the nesting must not bring the process down.
         Box.ScriptOnce("POST", "oss/download",
                        TSimAnswer::NotJson(200, R"({"status":0,"msg":"OK","data":{"fileName":)" +
                                                     std::string(100000, '[') +
                                                     std::string(100000, ']') + "}}"));
       },
       "", 12, "Unable to get download token from server.", nullptr},
      {"url in capitals", withUrl("HTTP://storage:9000/bucket/x"), "", 15,
       "File download url invalid!", nullptr},
      {"ftp url", withUrl("ftp://storage:9000/bucket/x"), "", 15, "File download url invalid!",
       nullptr},
      {"no downloadUrl",
       [&](const std::string& AUuid) {
         TFile f = TFile::Of("a.bin", "abc");
         f.OmitDownloadUrl = true;
         Storage.AddFile(AUuid, f);
       },
       "", 15, "File download url invalid!", nullptr},
      // https passes the check; the storage server speaks plain HTTP, so the transfer fails.
      {"https url", withUrl("https://storage:9000/bucket/x"), "", 11, kTransferFails,
       [&](const std::string&, const TOssResult& AResult) {
         // The result reports the URL as the box gave it, not the one with the replaced host that
         // was requested.
         EXPECT_EQ(DataOf(AResult), json({{"Url", "https://storage:9000/bucket/x"}}));
       }},
      {"a folder stands at the default target",
       [&](const std::string& AUuid) {
         Storage.AddFile(AUuid, TFile::Of("dir.bin", "abc"));
         // The entry inside makes the folder non-empty, so a plain removal of the old target
         // cannot clear it away either.
         fs::create_directories(AreaDir(AUuid) + "dir.bin/inside");
       },
       "", 17, "",
       [&](const std::string& AUuid, const TOssResult&) {
         EXPECT_TRUE(fs::is_directory(AreaDir(AUuid) + "dir.bin/inside"));
         // The target is settled before the transfer: when it cannot be had, the storage server
         // gets no request.
         EXPECT_TRUE(Box.RequestsTo(TSimStorage::StoragePath(AUuid)).empty());
       }},
      {"named target without a folder",
       [&](const std::string& AUuid) { Storage.AddFile(AUuid, TFile::Of("a.bin", "abc")); },
       "<bare>", 17, "", noTokenRequest},
      {"storage answers 404",
       [&](const std::string& AUuid) {
         TFile f = TFile::Of("missing.bin", "abc");
         f.Status = 404;
         Storage.AddFile(AUuid, f);
       },
       "", 11, kTransferFails,
       [&](const std::string& AUuid, const TOssResult& AResult) {
         // The URL as the box gave it, before its host was replaced.
         const json data = DataOf(AResult);
         ASSERT_TRUE(data.contains("Url"));
         // rfind with start 0 can match only at the very beginning, so a result of 0 means "starts
         // with". The host here is the box's own name for its storage, not Ip.
         EXPECT_EQ(data["Url"].get<std::string>().rfind(
                       std::string("http://") + TSimStorage::kStorageHost + ":9000/", 0),
                   0u);
         EXPECT_EQ(data.size(), 1u);
         EXPECT_NE(AResult.Msg.find("404"), std::string::npos) << AResult.Msg;
         const std::string target = AreaDir(AUuid) + "missing.bin";
         ASSERT_TRUE(fs::exists(target));
         // The target is created before the transfer starts, so it stays behind empty; the body of
         // an error answer is not written into it.
         EXPECT_EQ(fs::file_size(target), 0u);
       }},
      // The file keeps every byte that arrived before the cut, however many blocks that is.
      {"transfer cut in the middle",
       [&](const std::string& AUuid) {
         TFile f = TFile::Of("cut.bin", std::string(100000, 'x'));
         // 40000 of 100000 bytes arrive. That is less than one write block of 1 MiB, so the bytes
         // reach the file only if a partly filled block is written out on failure too.
         f.CutAfter = 40000;
         Storage.AddFile(AUuid, f);
       },
       "", 11, kTransferFails,
       [&](const std::string& AUuid, const TOssResult&) {
         EXPECT_EQ(ReadFile(AreaDir(AUuid) + "cut.bin"), std::string(40000, 'x'));
       }},
      {"transfer cut after several blocks",
       [&](const std::string& AUuid) {
         TFile f;
         f.FileName = "cut-late.bin";
         f.GeneratedSize = 8u << 20;
         // Five whole blocks of 1 MiB and 3 bytes more: both the blocks already written and the
         // started one must be in the file.
         f.CutAfter = (5u << 20) + 3;
         Storage.AddFile(AUuid, f);
       },
       "", 11, kTransferFails,
       [&](const std::string& AUuid, const TOssResult&) {
         // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of content on a
         // mismatch.
         EXPECT_TRUE(ReadFile(AreaDir(AUuid) + "cut-late.bin") ==
                     TSimStorage::GeneratedBytes(0, (5u << 20) + 3));
       }},
      // Redirects stay on http and https: an ftp target is refused, not fetched.
      {"redirect to ftp",
       [&](const std::string& AUuid) {
         TFile f = TFile::Of("ftp.bin", "abc");
         f.RedirectTo = "ftp://" + Ip + ":9000/" + TSimStorage::StoragePath(AUuid);
         Storage.AddFile(AUuid, f);
       },
       "", 11, kTransferFails,
       [&](const std::string& AUuid, const TOssResult& AResult) {
         // The reason must name the refused scheme; an ordinary connection failure to that address
         // would also give code 11.
         EXPECT_NE(AResult.Msg.find("ftp"), std::string::npos) << AResult.Msg;
         EXPECT_EQ(ReadFile(AreaDir(AUuid) + "ftp.bin"), "");
       }},
      {"redirect to a local file",
       [&](const std::string& AUuid) {
         TFile f = TFile::Of("local.bin", "abc");
         f.RedirectTo = "file://" + out + "/secret.txt";
         // Content that would show up in the target if the client followed the redirect to the
         // disk.
         WriteFile(out + "/secret.txt", "secret");
         Storage.AddFile(AUuid, f);
       },
       "", 11, kTransferFails,
       [&](const std::string& AUuid, const TOssResult&) {
         EXPECT_EQ(ReadFile(AreaDir(AUuid) + "local.bin"), "");
       }},
      {"endless redirects",
       [&](const std::string& AUuid) {
         TFile f = TFile::Of("loop.bin", "abc");
         // The file redirects to its own path, so the transfer can end only when the client gives
         // up.
         f.RedirectTo = TSimStorage::StoragePath(AUuid);
         Storage.AddFile(AUuid, f);
       },
       "", 11, kTransferFails, nullptr},
  };
  int n = 100;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh identifier for each case, since files stored in the box and folders made on disk
    // stay until the test ends.
    const std::string uuid = Uuid(++n);
    Box.ClearRequests();
    if (c.Setup) c.Setup(uuid);
    // Empty asks for the default target, "<bare>" stands for a relative name with no folder part,
    // and anything else is placed below the test's own folder: "exists.bin" becomes out +
    // "/exists.bin".
    const std::string local =
        c.Local.empty() ? ""
                        : (c.Local == "<bare>" ? std::string("bare.bin") : out + "/" + c.Local);
    // The MD5 check is on throughout, which shows that these failures are reported in place of a
    // digest result.
    const TOssResult r = Download(uuid, local, true);
    EXPECT_EQ(r.Code, c.Code);
    // For code 17 the table holds an empty text, and an empty beginning matches any message, so
    // those cases pin down the code alone.
    if (c.Code == 11 || c.Code == 17)
      EXPECT_EQ(r.Msg.rfind(c.Msg, 0), 0u) << r.Msg;
    else
      EXPECT_EQ(r.Msg, c.Msg);
    // Of the codes in this table only the failed transfer carries data, the URL; the others leave
    // an empty object.
    if (c.Code != 11) {
      EXPECT_EQ(DataOf(r), json::object());
    } else {
      EXPECT_GT(r.Msg.size(), c.Msg.size());  // the client's reason follows
    }
    if (c.Check) c.Check(uuid, r);
  }
}

TEST_F(DownloadTest, DefaultTargetIsTheBoxNameInTheIdentifierFolder) {
  struct TCase {
    const char* Name;
    std::string BoxName;
    // Only the last component of the box's name is used, with both "/" and "\" taken as
    // separators: "jobs\2019\part.nc" is written as "part.nc".
    std::string Written;  // the name inside the identifier's folder
    std::string Old;      // content already there, if any
  };
  const TCase cases[] = {
      {"plain", "plate 1.nc", "plate 1.nc", ""},
      {"old file replaced", "plate.nc", "plate.nc", "old and longer content"},
      {"folder parts dropped", "../../escape.nc", "escape.nc", ""},
      {"box folders dropped", "jobs\\2019\\part.nc", "part.nc", ""},
      {"non-ASCII name", "Teil \xC3\xA4.nc", "Teil \xC3\xA4.nc", ""},
  };
  int n = 200;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string uuid = Uuid(++n);
    const std::string content = "content of " + std::string(c.Name);
    Storage.AddFile(uuid, TFile::Of(c.BoxName, content));
    const std::string target = AreaDir(uuid) + c.Written;
    if (!c.Old.empty()) {
      fs::create_directories(AreaDir(uuid));
      WriteFile(target, c.Old);
    }
    const TOssResult r = Download(uuid);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    EXPECT_EQ(r.Msg, kSuccess);
    // Without the MD5 check the data holds the path alone, with no "fileUuid".
    EXPECT_EQ(DataOf(r), json({{"fileName", target}}));
    EXPECT_EQ(ReadFile(target), content);
    // Nothing lands anywhere but in the identifier's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(AreaDir(uuid)), fs::directory_iterator()), 1);
  }
  // Where "../../escape.nc" would land if taken literally: two levels above the identifier's
  // folder, past OssFile, is the application's folder. The next line looks one level higher still.
  EXPECT_FALSE(fs::exists(Env.DocumentsDir() + "/" + ExeName() + "/escape.nc"));
  EXPECT_FALSE(fs::exists(Env.DocumentsDir() + "/escape.nc"));
}

// A box name whose last component names no file must not name the folder or its parent.
TEST_F(DownloadTest, BoxNameWithoutAFileNameFails) {
  // The names fail for different reasons: the last component is empty ("", "jobs/"), is "." or
  // "..", also after a backslash, or contains a NUL. The s suffix keeps the NULs in the text,
  // which a plain literal would cut off.
  int n = 300;
  using namespace std::string_literals;
  // A NUL would cut the name the file system sees short of the one the host is told.
  for (const std::string& name :
       {""s, "."s, ".."s, "jobs/"s, "a/.."s, "..\\.."s, "safe.txt\0"s, "safe\0.txt"s}) {
    SCOPED_TRACE(name);
    const std::string uuid = Uuid(++n);
    Storage.AddFile(uuid, TFile::Of(name, "bytes"));
    const TOssResult r = Download(uuid);
    EXPECT_EQ(r.Code, 17);
    EXPECT_NE(r.Msg.find("Invalid download file name"), std::string::npos) << r.Msg;
    // The message may be handled as a C string further on, so the refused name must not bring its
    // NUL into it.
    EXPECT_EQ(r.Msg.find('\0'), std::string::npos);
    EXPECT_EQ(DataOf(r), json::object());
    EXPECT_TRUE(Box.RequestsTo(TSimStorage::StoragePath(uuid)).empty());
    // is_empty raises for a path that does not exist, so this also shows that the identifier's
    // folder has been made by the time the name is refused.
    EXPECT_TRUE(fs::is_empty(AreaDir(uuid)));
  }
}

TEST_F(DownloadTest, NamedTargetIsWrittenWithItsFolders) {
  const std::string uuid = Uuid(400);
  Storage.AddFile(uuid, TFile::Of("box name.nc", "named"));
  const std::string local = Out.Path() + "/new/folders/mine.nc";
  const TOssResult r = Download(uuid, local, true);
  EXPECT_EQ(r.Code, 0) << r.Msg;
  // "fileUuid" joins the data because the MD5 check was asked for and did not fail.
  EXPECT_EQ(DataOf(r), json({{"fileName", local}, {"fileUuid", uuid}}));
  EXPECT_EQ(ReadFile(local), "named");
  // With a named target the box's file name plays no part, and no second copy appears in the
  // default folder.
  EXPECT_FALSE(fs::exists(AreaDir(uuid) + "box name.nc"));
}

TEST_F(DownloadTest, StorageSeesBoxAddressAndUserAgent) {
  const std::string uuid = Uuid(500);
  Storage.AddFile(uuid, TFile::Of("a.nc", "abc"));
  ASSERT_EQ(Download(uuid).Code, 0);
  const auto gets = Box.RequestsTo(TSimStorage::StoragePath(uuid), "GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Port, kSimStoragePort);
  // The URL named another host before ":9000": the library put the box's address there and
  // left the rest, the query included, as the box gave it.
  EXPECT_EQ(gets[0].Header("Host"), Ip + ":9000");
  // The slash is added here because StoragePath gives the path without a leading one.
  EXPECT_EQ(gets[0].Path, "/" + TSimStorage::StoragePath(uuid));
  EXPECT_EQ(gets[0].RawQuery.rfind("sig=", 0), 0u);
  EXPECT_EQ(gets[0].Header("User-Agent"), Upper(ExeName()));
}

TEST_F(DownloadTest, RedirectIsFollowed) {
  const std::string uuid = Uuid(600);
  const std::string other = Uuid(601);
  TFile moved = TFile::Of("a.nc", "first");
  moved.RedirectTo = TSimStorage::StoragePath(other);
  moved.Md5Mode = TFile::TMd5Mode::Given;
  // The digest belongs to the content at the end of the redirect, so the check passes only if it
  // covers the bytes that were finally received.
  moved.Md5 = TSimStorage::Md5Base64("redirected content");
  Storage.AddFile(uuid, moved);
  Storage.AddFile(other, TFile::Of("b.nc", "redirected content"));
  const TOssResult r = Download(uuid, "", true);
  EXPECT_EQ(r.Code, 0) << r.Msg;
  // The file name still comes from the token of the first file, not from the one redirected to.
  EXPECT_EQ(ReadFile(AreaDir(uuid) + "a.nc"), "redirected content");
}

TEST_F(DownloadTest, Md5Check) {
  const std::string content = "0123456789 some file content";
  const std::string real = TSimStorage::Md5Base64(content);
  std::string lower = real;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Base64 tells upper from lower case. If the digest had no capital letter, the lowered text
  // would be the same and the letter case row below would test nothing.
  ASSERT_NE(lower, real);
  using M = TFile::TMd5Mode;
  struct TCase {
    const char* Name;
    M Mode;
    std::string Given;
    bool Check;
    int Code;
    bool WithUuid;
  };
  // A digest that is empty, "null", JSON null or absent counts as nothing to compare, and the
  // check passes. Any other text must match exactly. "fileUuid" is reported only when the check is
  // on and passes: neither a check left off nor a failed one adds it.
  const TCase cases[] = {
      {"off", M::Real, "", false, 0, false},
      {"off, wrong digest", M::Given, "AAAAAAAAAAAAAAAAAAAAAA==", false, 0, false},
      {"on, matching", M::Real, "", true, 0, true},
      {"on, box gives empty text", M::Given, "", true, 0, true},
      {"on, box gives \"null\"", M::Given, "null", true, 0, true},
      {"on, box gives JSON null", M::Null, "", true, 0, true},
      {"on, box gives no md5", M::Missing, "", true, 0, true},
      {"on, letter case differs", M::Given, lower, true, 9, false},
      {"on, wrong digest", M::Given, "AAAAAAAAAAAAAAAAAAAAAA==", true, 9, false},
  };
  int n = 700;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string uuid = Uuid(++n);
    TFile f = TFile::Of("f.bin", content);
    f.Md5Mode = c.Mode;
    f.Md5 = c.Given;
    Storage.AddFile(uuid, f);
    const TOssResult r = Download(uuid, "", c.Check);
    const std::string target = AreaDir(uuid) + "f.bin";
    EXPECT_EQ(r.Code, c.Code);
    // Code 9 is not a failed transfer: the file is complete and stays, and the data still names
    // it.
    EXPECT_EQ(r.Msg, c.Code == 0 ? kSuccess : "Download file success, but md5 check fails.");
    json expected = {{"fileName", target}};
    if (c.WithUuid) expected["fileUuid"] = uuid;
    EXPECT_EQ(DataOf(r), expected);
    EXPECT_EQ(ReadFile(target), content);  // stays in every case
  }
}

TEST_F(DownloadTest, LargeFileIsCheckedWhole) {
  const std::string uuid = Uuid(800);
  // Five blocks of 1 MiB and a tail of 3 bytes, which must reach the file although it fills no
  // block.
  Storage.AddGeneratedFile(uuid, "big.bin", 5u * 1024 * 1024 + 3);
  const TOssResult r = Download(uuid, "", true);
  EXPECT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(fs::file_size(AreaDir(uuid) + "big.bin"), 5u * 1024 * 1024 + 3);
  EXPECT_EQ(DataOf(r)["fileUuid"], uuid);
}

// While one download writes the default target, another of the same file leaves it alone.
TEST_F(DownloadTest, TargetInUseIsNotDeleted) {
  const std::string uuid = Uuid(900);
  Storage.AddFile(uuid, TFile::Of("busy.bin", "final content"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Takes over the storage server's answer for this one path and holds it back until the test lets
  // go.
  Box.Route(
      "GET", TSimStorage::StoragePath(uuid),
      [released](const TSimRequest&) {
        released.wait();
        return TSimAnswer::Bytes("final content");
      },
      kSimStoragePort);

  // launch::async gives the download a thread of its own. A deferred call would start only at
  // get(), after the wait for its request below.
  auto first = std::async(std::launch::async, [&] { return Download(uuid); });
  // Once the storage server has been asked, the first download holds its target, because the file
  // is opened before the transfer begins.
  ASSERT_TRUE(Box.WaitForRequests(TSimStorage::StoragePath(uuid), 1));
  // Runs to its end while the first is still held, which shows that it gives up at once instead of
  // waiting for the file.
  const TOssResult second = Download(uuid);
  release.set_value();
  const TOssResult r = first.get();

  EXPECT_EQ(second.Code, 13);
  EXPECT_EQ(second.Msg, "Download file already exists, please check again.");
  EXPECT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(ReadFile(AreaDir(uuid) + "busy.bin"), "final content");
}

// A write that fails ends the download as a failed transfer, with the digest beside it or not,
// and leaves what it wrote.
TEST_F(DownloadTest, AFailedWriteFailsTheTransfer) {
  // The file size limit makes the write fail; the signal would end the process instead.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With the signal ignored, a write past the limit returns EFBIG, the error looked for in the
  // message below.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // One block of 1 MiB fits whole and only 5 bytes of the next, so the failure falls in the middle
  // of a block. Only the soft limit is lowered; it can be raised again without privileges.
  small.rlim_cur = (1 << 20) + 5;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int n = 990;
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check);
    const std::string uuid = Uuid(++n);
    Storage.AddGeneratedFile(uuid, "big.bin", 3u << 20);
    const TOssResult r = Download(uuid, "", check);
    EXPECT_EQ(r.Code, 11);
    EXPECT_EQ(r.Msg.rfind(kTransferFails, 0), 0u) << r.Msg;
    EXPECT_NE(r.Msg.find(std::strerror(EFBIG)), std::string::npos) << r.Msg;
    EXPECT_TRUE(DataOf(r).contains("Url"));
    // The file keeps what could be written, up to the limit.
    EXPECT_TRUE(ReadFile(AreaDir(uuid) + "big.bin") ==
                TSimStorage::GeneratedBytes(0, static_cast<size_t>(small.rlim_cur)));
  }
  // The limit and the signal setting belong to the whole process and would otherwise reach the
  // tests that run after this one.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
}

// The writing side fails (a full disk, an observer that raises) while the transfer goes on
// at full speed or waits for bytes that do not come: the download ends at once with the
// writing side's failure, not when the transfer would end.
TEST_F(DownloadTest, AFailureOfTheWritingSideEndsTheTransfer) {
  // One whole write block (HttpDownload.h): the block goes to the writing side just as the
  // bytes stop, so that only the transfer's own checks can notice the failure.
  constexpr uint64_t kSent = 1u << 20;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct TRelease {
    std::promise<void>& Promise;
    // Lets the stalled answers go when the test body is left, also by an early return. Box is a
    // fixture member and outlives the body, so its waiting handlers are free again before it is
    // taken down. Declared after the promise, this object is destroyed before it.
    ~TRelease() { Promise.set_value(); }
  } releaseAtEnd{release};
  // Promises far more than it sends; stalled, it then holds the connection until the end.
  const auto route = [&](const std::string& APath, bool AStalls) {
    Box.Route(
        "GET", APath,
        [released, AStalls](const TSimRequest&) {
          TSimAnswer a = TSimAnswer::Bytes({});
          // When stalling, 100 MiB are announced and 1 MiB is sent, so the client goes on waiting.
          // Otherwise the announced length is exactly what is sent.
          a.StreamLength = AStalls ? kSent * 100 : kSent;
          a.Stream = [released](uint64_t AOffset, char* ABuffer, size_t ASize) -> size_t {
            if (AOffset >= kSent) {
              released.wait();
              return 0;
            }
            // Stops exactly at the block's end: at offset 1000000 with room for 65536 bytes, only
            // the remaining 48576 are given.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(ASize, kSent - AOffset));
            std::memset(ABuffer, 'b', n);
            return n;
          };
          return a;
        },
        kSimStoragePort);
  };
  struct TCase {
    const char* Name;
    bool Stalls;
    bool FullDisk;  // otherwise the observer raises
  };
  const TCase cases[] = {
      {"full disk", false, true},
      {"observer raises", false, false},
      {"full disk, transfer stalled", true, true},
      {"observer raises, transfer stalled", true, false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = "bucket/writing-side-" + std::to_string(++n);
    route(path, c.Stalls);
    // Writes to /dev/full fail with ENOSPC, while /dev/null takes everything, so that in those
    // cases only the observer can fail.
    platform::TFd target(::open(c.FullDisk ? "/dev/full" : "/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(target.Get(), 0);
    platform::THttpDownload client;
    size_t observed = 0;
    const auto observer = [&](const char*, size_t ALength) {
      // Counted before the throw, so the count shows whether the observer was reached at all.
      observed += ALength;
      if (!c.FullDisk) throw std::invalid_argument("observer failed");
    };
    try {
      // In the stalled cases the answer is released only when the test ends, so a client that
      // waited for the transfer would not return from here.
      client.Get(Box.StorageUrl(path), target.Get(), observer);
      ADD_FAILURE() << "the download succeeded";
    } catch (const platform::THttpDownloadError& e) {
      EXPECT_TRUE(c.FullDisk) << e.what();
      EXPECT_EQ(std::string(e.what()),
                std::string("Failure writing output to destination: ") + std::strerror(ENOSPC));
      // Bytes are written first and shown to the observer afterwards; a block that could not be
      // written is not observed.
      EXPECT_EQ(observed, 0u);  // nothing was written
    } catch (const std::invalid_argument& e) {
      // The observer's exception comes out with its own type and text, not wrapped in the client's
      // error.
      EXPECT_FALSE(c.FullDisk);
      EXPECT_STREQ(e.what(), "observer failed");
      EXPECT_GT(observed, 0u);
    }
  }
}

// Two downloads that start on the same fresh default target at the same moment: the one that
// does not hold the file ends with code 13 and never writes it. The token answers are held
// back until both have asked, so that both reach the target together, and the file's answer
// until one download has ended, so that the other holds the file meanwhile however the
// threads are scheduled.
TEST_F(DownloadTest, TwoDownloadsOfOneFreshTargetWriteItOnce) {
  // Guards the two counters, which the box's handlers and both downloads touch from different
  // threads.
  std::mutex lock;
  std::condition_variable changed;
  int asked = 0;
  int ended = 0;
  Box.Route("POST", "oss/download", [&](const TSimRequest& ARequest) {
    const std::string uuid = ARequest.BodyJson().value("uuid", "");
    {
      std::unique_lock<std::mutex> hold(lock);
      ++asked;
      changed.notify_all();
      // The first request of a round makes the count odd and waits; the second makes it even and
      // wakes it. The next round starts only after both downloads have returned, so the count
      // cannot turn odd again under a waiting one. After 5 seconds the handler answers anyway, so
      // a lone request does not hang the test.
      changed.wait_for(hold, std::chrono::seconds(5), [&] { return asked % 2 == 0; });
    }
    // This route replaces the simulated token answer, so it supplies the fields a download needs,
    // with the digest of the content served below.
    return TSimAnswer::Ok({{"downloadUrl", Storage.DownloadUrlOf(uuid)},
                           {"md5", TSimStorage::Md5Base64("content of " + uuid)},
                           {"fileName", "race.bin"}});
  });
  const auto download = [&](const std::string& AUuid) {
    const TOssResult r = Download(AUuid, "", true);
    std::lock_guard<std::mutex> hold(lock);
    // Counted once the download has returned, which is what the held file answer waits for.
    ++ended;
    changed.notify_all();
    return r;
  };
  // Repeated because the order of the threads differs from run to run; the loop stops at the first
  // failing round to keep the report short.
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    const std::string uuid = Uuid(950 + round);
    const std::string content = "content of " + uuid;
    Storage.AddFile(uuid, TFile::Of("race.bin", content));
    const std::string path = TSimStorage::StoragePath(uuid);
    // Can be read without the lock, since no download is running between rounds.
    const int endedBefore = ended;
    Box.Route(
        "GET", path,
        [&, content, endedBefore](const TSimRequest&) {
          std::unique_lock<std::mutex> hold(lock);
          // The download that ends first is the one refused the target. Until then the other keeps
          // the file in use, so the loser cannot find it finished and replace it. The limit of 1
          // second keeps a wrong result from turning into a hang.
          changed.wait_for(hold, std::chrono::seconds(1), [&] { return ended > endedBefore; });
          return TSimAnswer::Bytes(content);
        },
        kSimStoragePort);
    auto first = std::async(std::launch::async, [&] { return download(uuid); });
    const TOssResult second = download(uuid);
    const TOssResult one = first.get();
    // Either download may win, so the codes are compared without regard to order.
    const std::multiset<int> codes = {one.Code, second.Code};
    EXPECT_EQ(codes, (std::multiset<int>{0, 13})) << one.Msg << " / " << second.Msg;
    for (const TOssResult* r : {&one, &second}) {
      if (r->Code == 13) {
        EXPECT_EQ(r->Msg, "Download file already exists, please check again.");
      }
    }
    // The loser is turned away before the transfer, so the storage server is asked only once.
    EXPECT_EQ(Box.RequestsTo(path).size(), 1u);
    EXPECT_EQ(ReadFile(AreaDir(uuid) + "race.bin"), content);
  }
}

// The storage server is the box on the local network: proxy settings of the environment are
// not followed, for the file as for the token.
TEST_F(DownloadTest, ProxyVariablesAreNotFollowed) {
  // Answers whatever reaches it with 502, so a download that went through it would fail as well as
  // being counted.
  test::TRawHttpServer proxy(LoopbackIp(1), 3128, [](const test::TRawHttpServer::TSeen&) {
    return test::TRawHttpServer::TReply{502, "via proxy"};
  });
  int n = 970;
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(name);
    TScopedEnv variable(name, proxy.Url(""));
    const std::string uuid = Uuid(++n);
    Storage.AddFile(uuid, TFile::Of("p.bin", "direct"));
    const TOssResult r = Download(uuid);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    EXPECT_EQ(ReadFile(AreaDir(uuid) + "p.bin"), "direct");
  }
  EXPECT_EQ(proxy.Connections(), 0);
}

// The target file: made new, held while it is written; a second hold on it, or a removal while
// it is held, is refused and leaves the file as it is.
TEST(DownloadFileTest, AHeldTargetIsNeitherTakenNorRemoved) {
  TTempDir dir;
  const std::string path = dir.Path() + "/target.bin";
  // Optional, so that the hold can be ended in the middle of the test by reset().
  std::optional<platform::TDownloadFile> held;
  held.emplace(path);
  ASSERT_EQ(::write(held->Fd(), "first", 5), 5);
  EXPECT_THROW(platform::TDownloadFile second(path), platform::TDownloadFileTaken);
  EXPECT_FALSE(platform::TDownloadFile::RemoveUnlessInUse(path));
  EXPECT_EQ(ReadFile(path), "first");
  held.reset();
  // Done with: a later download may replace it, but never writes over it in place.
  EXPECT_THROW(platform::TDownloadFile again(path), platform::TDownloadFileTaken);
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_TRUE(platform::TDownloadFile::RemoveUnlessInUse(path));
  EXPECT_FALSE(fs::exists(path));
  // Nor through a link that stands at the path.
  const std::string elsewhere = dir.Path() + "/elsewhere.bin";
  WriteFile(elsewhere, "keep");
  fs::create_symlink(elsewhere, path);
  EXPECT_THROW(platform::TDownloadFile linked(path), platform::TDownloadFileTaken);
  EXPECT_EQ(ReadFile(elsewhere), "keep");
}

TEST_F(DownloadTest, ByPath) {
  // The name carries characters with a meaning in a URL: sent as they are, "&" would begin another
  // parameter and "#" would cut off the rest. The box must receive it unchanged, as checked below.
  const std::string path = "/jobs/plate \xC3\xA4 & more=1#.nc";
  const std::string uuid = Uuid(1000);
  Storage.AddFile(uuid, TFile::Of("plate.nc", "by path"));
  Storage.AddPath(path, uuid);
  // The lookup succeeds here but yields only 10 characters, so the refusal comes from the
  // identifier check. It shares code 2 with a failed lookup; only the message tells them apart.
  Storage.AddPath("/jobs/short.nc", "0123456789");

  struct TCase {
    const char* Name;
    std::string Path;
    bool Ready;
    int Code;
    std::string Msg;
    bool LookupSent;
  };
  const TCase cases[] = {
      {"not ready", path, false, 1, kNotReady, false},
      {"unknown path", "/jobs/none.nc", true, 2, "Can not get file uuid.", true},
      {"10-character identifier", "/jobs/short.nc", true, 2, "File uuid invalid.", true},
      {"found", path, true, 0, kSuccess, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    Svc->Config().SetReady(c.Ready);
    TOssResult r;
    Svc->DownloadFileByPath(c.Path, "", false, r);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    const auto lookups = Box.RequestsTo("view/findUuid");
    ASSERT_EQ(lookups.size(), c.LookupSent ? 1u : 0u);
    // Neither a failed lookup nor a refused identifier leads to a token request.
    if (c.Code != 0) {
      EXPECT_TRUE(Box.RequestsTo("oss/download").empty());
    }
    if (!c.LookupSent) continue;
    const TSimRequest& q = lookups[0];
    EXPECT_EQ(q.Method, "GET");
    // The doubled slash is expected: the box's address already ends in "/" and the lookup path
    // begins with one.
    EXPECT_EQ(q.Path, "//view/findUuid");
    EXPECT_EQ(q.Param("fullPath"), c.Path);
    ASSERT_TRUE(q.HasParam("Seed"));
    // stoi raises on text that is no number, which fails the test too. The seed must lie between 0
    // and 999.
    const int seed = std::stoi(q.Param("Seed"));
    EXPECT_GE(seed, 0);
    EXPECT_LE(seed, 999);
    EXPECT_FALSE(q.HasHeader("Content-Type"));
    EXPECT_EQ(q.Body, "");
  }
  EXPECT_EQ(ReadFile(AreaDir(uuid) + "plate.nc"), "by path");
}

TEST_F(DownloadTest, ByPathLookupFailures) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
  };
  // Some answers look usable in part: the one with HTTP status 500 has a good body, and the
  // refused one carries a valid identifier. Both must be ignored, because the HTTP status and the
  // envelope's status each have to signal success.
  const TCase cases[] = {
      {"not JSON", TSimAnswer::NotJson()},
      {"status 500", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "x"}}, 500)},
      {"refused", TSimAnswer::Envelope(1, "no such path", json(Uuid(1)))},
      {"no data", TSimAnswer::Envelope(0, "OK")},
      {"dropped", TSimAnswer::Dropped()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ScriptOnce("GET", "view/findUuid", c.Answer);
    TOssResult r;
    Svc->DownloadFileByPath("/a.nc", "", false, r);
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Msg, "Can not get file uuid.");
  }
  // The log is not emptied between the cases, so this one check covers them all.
  EXPECT_TRUE(Box.RequestsTo("oss/download").empty());
}

TEST_F(DownloadTest, RewriteDownloadUrl) {
  struct TCase {
    std::string Url;
    std::string Expected;
  };
  // What stands between "//" and ":9000" is replaced, user part included, and the rest is kept.
  // The port is matched as text: ":90001" begins with ":9000", so "user@host" is replaced there as
  // well and the final "1" stays.
  const TCase cases[] = {
      {"http://storage.box.invalid:9000/bucket/a?sig=1", "http://" + Ip + ":9000/bucket/a?sig=1"},
      {"https://10.1.2.3:9000/b", "https://" + Ip + ":9000/b"},
      {"http://user@host:90001/x", "http://" + Ip + ":90001/x"},
      // Without the storage port or without "//" there is no host to replace.
      {"http://storage.box.invalid/bucket/a", "http://storage.box.invalid/bucket/a"},
      {"http:storage:9000/a", "http:storage:9000/a"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Svc->RewriteDownloadUrl(c.Url), c.Expected) << c.Url;
}

}  // namespace
}  // namespace oss::test

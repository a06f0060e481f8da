// Signed transfer tokens: the bodies and signatures of the download and upload token
// requests, how their answers are read, and the reading of a file with its digest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "HttpRequest.h"
#include "Md5.h"
#include "SimBox.h"
#include "SimBoxStorage.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using nlohmann::json;

// The timestamp every token request sends and signs (2019-11-05 08:00:00 UTC).
constexpr int64_t kTimestamp = 1572940800000;
const std::string kUuid = "0123456789abcdef0123456789abcdef";

// Changes ASCII letters only: 'n' is 110, minus 97 plus 65 gives 78, 'N'. The bytes of UTF-8
// sequences lie outside the range and stay as they are.
std::string Upper(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

// Storage refers to the storage that belongs to Box, so it must be declared after it. This fixture
// has no TearDown: a test that switches the request factory off has to switch it on again itself.
class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
  }

  // Without a matching POST the result is a null JSON value, since back() on an empty vector would
  // be undefined.
  json LastBody(const std::string& APath) {
    const auto requests = Box.RequestsTo(APath, "POST");
    if (requests.empty()) return json();
    return requests.back().BodyJson();
  }

  TLibraryEnv Env;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TSimStorage& Storage = TSimStorage::Of(Box);
  TIntfRef<TCorvelSvc> Svc;
};

// Follows one token request both ways: the fields read from the answer first, then the body that
// the box received.
TEST_F(TokensTest, DownloadTokenBodyIsSignedAndAnswerIsRead) {
  TSimStorage::TFile file;
  file.FileName = "plate 1.nc";
  file.Content = "G0 X0 Y0\n";
  Storage.AddFile(kUuid, file);

  TDownloadToken token;
  // The simulated box answers only a body whose signature matches its own computation.
  ASSERT_TRUE(Svc->GetDownloadToken(kUuid, token));
  EXPECT_EQ(token.FileName, "plate 1.nc");
  EXPECT_EQ(token.MD5, TSimStorage::Md5Base64(file.Content));
  // rfind with position 0 can match only at the start, so this is a prefix test; the path behind
  // the port is left open.
  EXPECT_EQ(token.Url.rfind(std::string("http://") + TSimStorage::kStorageHost + ":9000/", 0), 0u)
      << token.Url;

  const auto requests = Box.RequestsTo("oss/download");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].RawQuery, "");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  const json body = requests[0].BodyJson();
  ASSERT_TRUE(body.is_object()) << requests[0].Body;
  // The members are uuid, expireSecs, timestamp, appType and signature; anything more in the body
  // fails here.
  EXPECT_EQ(body.size(), 5u) << body.dump();
  EXPECT_EQ(body["uuid"], kUuid);
  // The type is checked apart from the value, because a floating-point 300.0 would compare equal
  // to 300.
  ASSERT_TRUE(body["expireSecs"].is_number_integer());
  EXPECT_EQ(body["expireSecs"].get<int64_t>(), 300);
  ASSERT_TRUE(body["timestamp"].is_number_integer());
  EXPECT_EQ(body["timestamp"].get<int64_t>(), kTimestamp);
  // The application name is the host's executable name, lower case here, sent in upper case.
  EXPECT_EQ(body["appType"], Upper(ExeName()));
  // Guards the check above: with an executable name already in upper case, it would pass even if
  // nothing were converted.
  EXPECT_NE(Upper(ExeName()), ExeName());
  // Recomputed from the body as received, so the signature must fit the values that were really
  // sent.
  EXPECT_EQ(body["signature"], TSimStorage::DownloadSignature(body));
}

TEST_F(TokensTest, NonAsciiIdentifierIsSignedOverUtf8AndSentEscaped) {
  // Two bytes replace one digit, so the text has 32 characters but 33 bytes.
  const std::string uuid = "\xC3\xBC" + kUuid.substr(1);  // "ü" and 31 more
  Storage.AddFile(uuid, TSimStorage::TFile::Of("x.nc", "x"));
  TDownloadToken token;
  ASSERT_TRUE(Svc->GetDownloadToken(uuid, token));
  const auto requests = Box.RequestsTo("oss/download");
  ASSERT_EQ(requests.size(), 1u);
  // On the wire the character is an ASCII escape, yet the signature was accepted above and the
  // parsed body gives back the UTF-8 bytes. Signing the escaped form instead would break the
  // match.
  EXPECT_NE(requests[0].Body.find("\\u00fc"), std::string::npos) << requests[0].Body;
  EXPECT_EQ(requests[0].BodyJson()["uuid"], uuid);
}

// Known answers: the signature texts and their upper-case hex MD5, worked out independently.
TEST_F(TokensTest, SignaturesOfKnownBodies) {
  // Upload selects which of the two signature functions gets the body.
  struct TCase {
    bool Upload;
    json Body;
    std::string Expected;
  };
  // In the second case the uuid literal is split after the escape: hex escapes take every hex
  // digit that follows, so the digits 0123... would otherwise become part of it.
  const TCase cases[] = {
      {false,
       {{"uuid", kUuid},
        {"expireSecs", 300},
        {"appType", "DOWNLOAD_TEST"},
        {"timestamp", kTimestamp}},
       "8E4B6BA387E3D4847AE3E70DE7B85345"},
      // Characters outside ASCII are signed as their UTF-8 bytes.
      {false,
       {{"uuid",
         "\xC3\xBC"
         "0123456789abcdef0123456789abcd"},
        {"expireSecs", 300},
        {"appType", "CAM\xC3\x84"},
        {"timestamp", kTimestamp}},
       "CAA2C43A7CF4F837BBFC39C04D248B3B"},
      {true,
       {{"fileName", "part.dxf"},
        {"expireSecs", 300},
        {"appType", "NESTER"},
        {"timestamp", kTimestamp}},
       "21840844C6AB87AF90FD1F027ED42A67"},
      {true,
       {{"fileName", "Teil \xC3\xA4 1.dxf"},
        {"expireSecs", 300},
        {"appType", "NESTER"},
        {"timestamp", kTimestamp}},
       "5F74D952A158707AB1BD5D225DF89DB3"},
      // The integers are read back from the body, whatever they hold.
      {true,
       {{"fileName", "part.dxf"}, {"expireSecs", 60}, {"appType", "NESTER"}, {"timestamp", 1}},
       "E8C61D1D44DF39645B89E60D5E869CBC"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body.dump());
    // The two JSON types meet only as text: the body is dumped by one and parsed by the other.
    const TJsonValue body = TJsonValue::Parse(c.Body.dump());
    std::string signature;
    if (c.Upload)
      Svc->MakeUploadSignature(body, signature);
    else
      Svc->MakeDownloadSignature(body, signature);
    EXPECT_EQ(signature, c.Expected);
  }
}

// Changes one member at a time and compares with the signature of the unchanged body. Four members
// must alter it; the other four must not.
TEST_F(TokensTest, UploadSignatureCoversOnlyTheSignedValues) {
  const json base = {{"fileName", "part.dxf"},
                     {"expireSecs", 300},
                     {"appType", "NESTER"},
                     {"timestamp", kTimestamp},
                     {"md5", ""},
                     {"customPath", "/"},
                     {"override", false},
                     {"tags", json::array()}};
  const auto sign = [&](const json& ABody) {
    std::string signature;
    Svc->MakeUploadSignature(TJsonValue::Parse(ABody.dump()), signature);
    return signature;
  };
  const std::string reference = sign(base);
  // The same value as in the known answers for this file name, though the body there lacks md5,
  // customPath, override and tags. It ties the reference to a fixed text, so the comparisons below
  // do not rest on the function alone.
  ASSERT_EQ(reference, "21840844C6AB87AF90FD1F027ED42A67");

  struct TChange {
    const char* Member;
    json Value;
    bool Signed;
  };
  const TChange changes[] = {
      {"fileName", "part2.dxf", true}, {"expireSecs", 301, true},
      {"appType", "NESTER2", true},    {"timestamp", kTimestamp + 1, true},
      {"md5", "abc", false},           {"customPath", "/jobs", false},
      {"override", true, false},       {"tags", json::array({"a"}), false},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Member);
    // A fresh copy for each case, so that changes do not add up.
    json changed = base;
    changed[c.Member] = c.Value;
    const std::string signature = sign(changed);
    // An MD5 digest has 16 bytes, two hex digits each, in upper case.
    EXPECT_EQ(signature.size(), 32u);
    EXPECT_EQ(signature.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    if (c.Signed)
      EXPECT_NE(signature, reference);
    else
      EXPECT_EQ(signature, reference);
  }
}

TEST_F(TokensTest, UploadTokenBodyAndAnswer) {
  // The answer is fixed here, so the test checks the body and its signature itself afterwards.
  Box.Script("POST", "oss/upload",
             TSimAnswer::Ok({{"uploadUrl", Box.StorageUrl("bucket/new")},
                             {"uuid", "fedcba9876543210fedcba9876543210"},
                             {"entryFullPath", "/jobs/Teil 1.dxf"}}));
  // One tag line that is JSON of each kind, and one that is not JSON at all.
  const std::vector<std::string> tags = {R"({"material":"steel"})", "42", R"("quoted")",
                                         "plain text"};
  TUploadToken token;
  // The arguments are the file path, the Base64 digest, the custom path, the tag lines, the
  // override flag and the token to fill. The tags go by pointer, so that null can mean none.
  ASSERT_TRUE(Svc->GetUploadToken("/work/parts/Teil \xC3\xA4 1.dxf", "q83vEjRWeJCrze8SNFZ4kA==", "",
                                  &tags, true, token));
  EXPECT_EQ(token.Url, Box.StorageUrl("bucket/new"));
  EXPECT_EQ(token.UUID, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(token.EntryPath, "/jobs/Teil 1.dxf");

  const auto requests = Box.RequestsTo("oss/upload");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  const json body = requests[0].BodyJson();
  ASSERT_TRUE(body.is_object()) << requests[0].Body;
  EXPECT_EQ(body["fileName"], "Teil \xC3\xA4 1.dxf");  // the name part only
  EXPECT_EQ(body["expireSecs"], 300);
  EXPECT_EQ(body["timestamp"], kTimestamp);
  EXPECT_EQ(body["appType"], Upper(ExeName()));
  EXPECT_EQ(body["md5"], "q83vEjRWeJCrze8SNFZ4kA==");
  EXPECT_EQ(body["customPath"], "/");  // empty text goes out as the root
  EXPECT_EQ(body["override"], true);
  // Each line is tried as JSON first: 42 becomes a number and "quoted" a text without its marks.
  // The line that cannot be parsed goes out as a plain text instead of being dropped.
  EXPECT_EQ(body["tags"], json::parse(R"([{"material":"steel"},42,"quoted","plain text"])"));
  EXPECT_EQ(body["signature"], TSimStorage::UploadSignature(body));
}

TEST_F(TokensTest, UploadTagsAndCustomPathForms) {
  struct TCase {
    const char* Name;
    // No value here becomes a null pointer in the call, while an empty vector is passed as a real
    // but empty list. Both must go out as an empty array.
    std::optional<std::vector<std::string>> Tags;
    std::string CustomPath;
    json ExpectTags;
    std::string ExpectPath;
  };
  // Only an empty path is replaced by "/"; "jobs" does not gain a leading slash. The tag texts
  // "1", "2" and "3" arrive as numbers.
  const TCase cases[] = {
      {"absent", std::nullopt, "/jobs/a", json::array(), "/jobs/a"},
      {"empty", std::vector<std::string>{}, "jobs", json::array(), "jobs"},
      {"three", std::vector<std::string>{"1", "2", "3"}, "", json::array({1, 2, 3}), "/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ClearRequests();
    Box.ScriptOnce("POST", "oss/upload", TSimAnswer::Ok("just text"));
    TUploadToken token;
    // A data value that is no object still counts: the fields read as empty text.
    EXPECT_TRUE(Svc->GetUploadToken("part.dxf", "", c.CustomPath, c.Tags ? &*c.Tags : nullptr,
                                    false, token));
    EXPECT_EQ(token.Url, "");
    EXPECT_EQ(token.UUID, "");
    const json body = LastBody("oss/upload");
    EXPECT_EQ(body["tags"], c.ExpectTags);
    EXPECT_EQ(body["customPath"], c.ExpectPath);
    EXPECT_EQ(body["fileName"], "part.dxf");
    EXPECT_EQ(body["md5"], "");
  }
}

TEST_F(TokensTest, TimestampIsTheSameInEveryRequest) {
  Storage.AddFile(kUuid, TSimStorage::TFile::Of("a", "a"));
  Box.Script("POST", "oss/upload", TSimAnswer::Ok({{"uploadUrl", "u"}}));
  TDownloadToken down;
  TUploadToken up;
  ASSERT_TRUE(Svc->GetDownloadToken(kUuid, down));
  // Long enough for a clock in milliseconds to move on, so a timestamp taken at the time of the
  // call would differ between the two downloads.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Svc->GetDownloadToken(kUuid, down));
  ASSERT_TRUE(Svc->GetUploadToken("a", "", "", nullptr, false, up));
  std::vector<json> bodies;
  for (const auto& r : Box.RequestsTo("oss/download")) bodies.push_back(r.BodyJson());
  for (const auto& r : Box.RequestsTo("oss/upload")) bodies.push_back(r.BodyJson());
  // Two downloads, then one upload; the order matters for the comparison by index below.
  ASSERT_EQ(bodies.size(), 3u);
  for (const json& b : bodies) {
    EXPECT_EQ(b["timestamp"], kTimestamp);
    EXPECT_EQ(b["expireSecs"], 300);
  }
  // The same uuid, lifetime, application name and timestamp must give the same signature. The
  // upload signs a file name in place of the uuid and is not compared.
  EXPECT_EQ(bodies[0]["signature"], bodies[1]["signature"]);
}

// A download token needs status 0, the message "OK" in exactly this case, and data that is an
// object. An object alone does not help: "refused" and "msg not OK" both carry one.
TEST_F(TokensTest, DownloadTokenAnswersThatGiveNoToken) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
    bool Ok;
    std::string Md5;
  };
  const TCase cases[] = {
      {"data without md5", TSimAnswer::Ok({{"downloadUrl", "http://h:9000/f"}, {"fileName", "f"}}),
       true, ""},
      {"data is text", TSimAnswer::Ok("http://h:9000/f"), false, ""},
      {"data is array", TSimAnswer::Ok(json::array({"http://h:9000/f"})), false, ""},
      {"no data", TSimAnswer::Envelope(0, "OK"), false, ""},
      {"refused", TSimAnswer::Envelope(1, "OK", json::object({{"downloadUrl", "x"}})), false, ""},
      {"msg not OK", TSimAnswer::Envelope(0, "ok", json::object({{"downloadUrl", "x"}})), false,
       ""},
      {"status 500",
       TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", json::object()}}, 500), false, ""},
      {"not JSON", TSimAnswer::NotJson(), false, ""},
      {"dropped", TSimAnswer::Dropped(), false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ScriptOnce("POST", "oss/download", c.Answer);
    // Filled beforehand, so the empty texts expected after a failure prove that the call clears
    // the token and does not merely leave it alone.
    TDownloadToken token{"stale", "stale", "stale"};
    EXPECT_EQ(Svc->GetDownloadToken(kUuid, token), c.Ok);
    // Checked in every case: a missing md5 reads as empty text and does not turn a usable answer
    // into a failure.
    EXPECT_EQ(token.MD5, c.Md5);
    if (!c.Ok) {
      EXPECT_EQ(token.Url, "");
      EXPECT_EQ(token.FileName, "");
    }
  }
}

TEST_F(TokensTest, UploadTokenFailures) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
  };
  // In "status 201" the envelope is complete, and text as data is enough for an upload, so the
  // HTTP status alone causes the failure.
  const TCase cases[] = {
      {"no data", TSimAnswer::Envelope(0, "OK")},
      {"refused", TSimAnswer::Envelope(3, "quota", json::object({{"uploadUrl", "x"}}))},
      {"status 201", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", "x"}}, 201)},
      {"not JSON", TSimAnswer::NotJson()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ScriptOnce("POST", "oss/upload", c.Answer);
    // Old values must not survive a failed call, or a caller could go on with the address of an
    // earlier upload.
    TUploadToken token{"stale", "stale", "stale"};
    EXPECT_FALSE(Svc->GetUploadToken("a", "", "", nullptr, false, token));
    EXPECT_EQ(token.Url, "");
    EXPECT_EQ(token.UUID, "");
    EXPECT_EQ(token.EntryPath, "");
  }
}

TEST_F(TokensTest, NoRequestObjectSendsNothing) {
  platform::SetHttpFactoryAvailable(false);
  TDownloadToken down{"stale", "", ""};
  TUploadToken up{"stale", "", ""};
  // The results are kept in variables and the factory is switched on again before the first check,
  // so that a failure cannot carry the switched-off state into later tests.
  const bool gotDown = Svc->GetDownloadToken(kUuid, down);
  const bool gotUp = Svc->GetUploadToken("a", "", "", nullptr, false, up);
  platform::SetHttpFactoryAvailable(true);
  EXPECT_FALSE(gotDown);
  EXPECT_FALSE(gotUp);
  EXPECT_EQ(down.Url, "");
  EXPECT_EQ(up.Url, "");
  EXPECT_TRUE(Box.RequestsTo("oss/download").empty());
  EXPECT_TRUE(Box.RequestsTo("oss/upload").empty());
}

// Computes each digest in three ways, from the whole text, from pieces and from a file, and holds
// all of them against the same known value.
TEST(Md5Test, KnownDigestsWholeAndInPieces) {
  struct TCase {
    std::string Text;
    std::string Hex;
  };
  const TCase cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(platform::Md5HexUpper(c.Text), c.Hex);
    platform::TMd5 pieces;
    // Pieces of 7 bytes do not line up with the 64-byte blocks of MD5: in the 80-byte text the
    // tenth piece covers bytes 63 to 69 and crosses the edge. For the empty text the loop does not
    // run, so Final follows directly on construction.
    for (size_t at = 0; at < c.Text.size(); at += 7)
      pieces.Update(std::string_view(c.Text).substr(at, 7));
    EXPECT_EQ(platform::Md5HexUpper(pieces.Final()), c.Hex);
    const std::string path = dir.Path() + "/f";
    WriteFile(path, c.Text);
    platform::TMd5Digest digest{};
    ASSERT_TRUE(platform::Md5OfFile(path, digest));
    EXPECT_EQ(platform::Md5HexUpper(digest), c.Hex);
  }
  platform::TMd5Digest digest{};
  // A file that cannot be read is reported by the return value, as a digest by itself could not
  // show it.
  EXPECT_FALSE(platform::Md5OfFile(dir.Path() + "/missing", digest));
}

// ReadFileWithMd5 needs no box.
TEST(ReadFileWithMd5Test, BytesAndDigestText) {
  TTempDir dir;
  struct TCase {
    size_t Size;
    bool CalcMd5;
  };
  // Size 0 belongs here: an empty file still has a digest, unlike a missing one.
  const TCase cases[] = {{0, true},  {1, true},      {57, true},
                         {58, true}, {100000, true}, {1000, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string content = TSimStorage::GeneratedBytes(c.Size, c.Size);
    const std::string path = dir.Path() + "/f" + std::to_string(c.Size);
    WriteFile(path, content);
    // Both outputs start with old content, so the call must replace the bytes rather than append
    // to them.
    std::vector<uint8_t> bytes{1, 2, 3};
    std::string md5 = "stale";
    TCorvelSvc::ReadFileWithMd5(path, bytes, c.CalcMd5, md5);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    // Without the request for a digest the text is emptied, not left at its old value.
    if (!c.CalcMd5) {
      EXPECT_EQ(md5, "");
      continue;
    }
    // Base64 of 16 bytes: 24 characters, "==" at the end, never a line break.
    EXPECT_EQ(md5, TSimStorage::Md5Base64(content));
    // 16 bytes are five groups of three and one byte over: six groups of four characters, the last
    // with two characters of padding.
    EXPECT_EQ(md5.size(), 24u);
    EXPECT_EQ(md5.substr(22), "==");
    EXPECT_EQ(md5.find_first_of("\r\n"), std::string::npos);
  }
  // Ties the helper that the loop compares with to a fixed value, the digest of empty input.
  EXPECT_EQ(TSimStorage::Md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

// The function gives no error for a missing file or a directory; empty bytes together with an
// empty digest text are the sign. A file that exists but is empty differs by its digest of 24
// characters.
TEST(ReadFileWithMd5Test, NothingToRead) {
  TTempDir dir;
  for (const std::string& path : {dir.Path() + "/missing", dir.Path()}) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> bytes{1};
    std::string md5 = "stale";
    TCorvelSvc::ReadFileWithMd5(path, bytes, true, md5);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(md5, "");
  }
}

}  // namespace
}  // namespace oss::test

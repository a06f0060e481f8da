// Task creation against the simulated box: the checks and their order, the new-task body on
// the wire (the file in Base64 with its line breaks, the attributes, the token), the number
// repair that leaves texts alone, and how the box's answers become results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <string>

#include "FileRead.h"
#include "HttpRequest.h"
#include "SimBox.h"
#include "SimBoxTasks.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

using nlohmann::json;

const std::string kNotReady =
    "Can not connect to corvel, please check network status or whether corvel is running!";
const std::string kNoFile = "Can not found task file.";
const std::string kNoRequest = "Can not obtain network resource from system.";
const std::string kCannotRead = "Can not open task file.";
const std::string kBadAnswer = "Can not resolve result.";

// Every byte value in turn, so that each Base64 character position is exercised.
std::string Bytes(size_t ASize) {
  std::string s(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// The expected Base64 text, worked out apart from the library: one block, then CR LF after
// every 76 characters of the whole text.
std::string ExpectedBase64(const std::string& ABytes) {
  std::string flat(4 * ((ABytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat.data()),
                                reinterpret_cast<const unsigned char*>(ABytes.data()),
                                static_cast<int>(ABytes.size()));
  flat.resize(static_cast<size_t>(n));
  std::string out;
  for (size_t i = 0; i < flat.size(); ++i) {
    out += flat[i];
    if ((i + 1) % 76 == 0) out += "\r\n";
  }
  return out;
}

// The service's two ways of creating a task, so that a table runs through both.
enum class TOp { Ex, Plain };

class TaskCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(Svc);
    Box.ClearRequests();
  }
  void TearDown() override {
    platform::SetHttpFactoryAvailable(true);
    platform::SetFileReadAvailable(true);
  }

  std::string File(const std::string& AName, const std::string& AContent) {
    const std::string path = Dir.Path() + "/" + AName;
    WriteFile(path, AContent);
    return path;
  }

  TOssResult NewEx(const std::string& AFile, const std::string& AName = "Bracket",
                   const std::string& AId = "ID-1", const std::string& ATags = "tag",
                   int32_t AAmount = 3, bool ATop = false, const std::string& AMaterial = "steel",
                   double AThickness = 1.5) {
    TOssResult result;
    result.Code = -1;
    Svc->NewTaskEx(AFile, AName, AId, ATags, AAmount, ATop, AMaterial, AThickness, result);
    return result;
  }

  TOssResult Run(TOp AOp, const std::string& AFile) {
    if (AOp == TOp::Ex) return NewEx(AFile);
    TOssResult result;
    result.Code = -1;
    Svc->NewTask(AFile, "Bracket", false, result);
    return result;
  }

  // The raw text of the last new-task body, and the same parsed.
  std::string LastRawBody() const {
    const auto requests = Box.RequestsTo("task/newTask", "POST");
    return requests.empty() ? std::string() : requests.back().Body;
  }
  json LastBody() const { return json::parse(LastRawBody(), nullptr, false); }

  TLibraryEnv Env;
  TTempDir Dir;
  std::string Ip = LoopbackIp();
  TSimBox Box{Ip};
  TIntfRef<TCorvelSvc> Svc;
};

TEST_F(TaskCreateTest, ChecksComeInOrderAndSendNothing) {
  const std::string file = File("part.dxf", "0\nSECTION\n");
  const std::string folder = Dir.Path() + "/folder.dxf";
  std::filesystem::create_directory(folder);
  struct TCase {
    const char* Name;
    std::string Path;
    bool Ready;
    bool Factory;
    bool Readable;
    int Code;
    std::string Msg;
  };
  const TCase cases[] = {
      // Not even the file is looked at.
      {"not ready, no file", Dir.Path() + "/missing.dxf", false, true, true, 1, kNotReady},
      {"no file", Dir.Path() + "/missing.dxf", true, true, true, 2, kNoFile},
      {"a folder", folder, true, true, true, 2, kNoFile},
      {"a device", "/dev/null", true, true, true, 2, kNoFile},
      // The file test comes before the request object.
      {"no file, no request object", Dir.Path() + "/missing.dxf", true, false, true, 2, kNoFile},
      // The request object comes before the reading: the file is not read.
      {"no request object", file, true, false, false, 7, kNoRequest},
      // A file that cannot be read: neither the token nor the task is asked for.
      {"unreadable", file, true, true, false, 2, kCannotRead},
  };
  for (const TOp op : {TOp::Ex, TOp::Plain}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (op == TOp::Ex ? " (NewTaskEx)" : " (NewTask)"));
      Box.ClearRequests();
      Svc->Config().SetReady(c.Ready);
      platform::SetHttpFactoryAvailable(c.Factory);
      platform::SetFileReadAvailable(c.Readable);
      const TOssResult r = Run(op, c.Path);
      platform::SetHttpFactoryAvailable(true);
      platform::SetFileReadAvailable(true);
      EXPECT_EQ(r.Code, c.Code);
      EXPECT_EQ(r.Msg, c.Msg);
      EXPECT_EQ(DataOf(r), json::object());
      EXPECT_TRUE(Box.Requests().empty());
      EXPECT_TRUE(Svc->Config().Ready() == c.Ready);
    }
  }
}

// A FIFO would hold an open for reading until a writer comes: it is no task file.
TEST_F(TaskCreateTest, FifoIsNoTaskFileAndDoesNotBlock) {
  const std::string fifo = Dir.Path() + "/task.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto call = std::async(std::launch::async, [&] { return NewEx(fifo); });
  if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the blocked reader go before failing.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "NewTaskEx blocked on a FIFO";
  }
  const TOssResult r = call.get();
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Msg, kNoFile);
  EXPECT_TRUE(Box.Requests().empty());
}

TEST_F(TaskCreateTest, BodyCarriesTheFileAndEveryAttribute) {
  const std::string content = "0\nSECTION\n2\nENTITIES\n0\nLINE\n";
  std::filesystem::create_directory(Dir.Path() + "/jobs");
  const std::string path = File("jobs/plate 1.dxf", content);
  const TOssResult r = NewEx(path, "Plate", "P-17", "red;blue", 12, true, "steel", 2.5);
  ASSERT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(r.Msg, "");

  const auto requests = Box.RequestsTo("task/newTask");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].RawQuery, "");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  const json body = requests[0].BodyJson();
  ASSERT_TRUE(body.is_object()) << requests[0].Body;
  // The text is exactly what the JSON serialiser writes for these members.
  EXPECT_EQ(body.dump(-1, ' ', true), requests[0].Body);
  EXPECT_EQ(body.size(), 12u) << body.dump();
  EXPECT_EQ(body["fileName"], "plate 1.dxf");
  EXPECT_EQ(body["fileEncoded"], true);
  EXPECT_TRUE(body["amount"].is_number_integer());
  EXPECT_EQ(body["amount"], 12);
  EXPECT_EQ(body["fileContent"], ExpectedBase64(content));
  EXPECT_EQ(body["taskName"], "Plate");
  EXPECT_EQ(body["taskIdentifier"], "P-17");
  EXPECT_EQ(body["taskTags"], "red;blue");  // one text, not split
  EXPECT_EQ(body["material"], "steel");
  EXPECT_TRUE(body["thickness"].is_number());
  EXPECT_EQ(body["thickness"], 2.5);
  EXPECT_EQ(body["accessToken"], Box.Token());
  EXPECT_EQ(body["top"], true);
  EXPECT_EQ(body["taskDetails"], json::object());

  // The result is the box's data for the new task, which the box now lists, file and all.
  const json data = DataOf(r);
  ASSERT_TRUE(data.is_object());
  const auto task = TSimTasks::Of(Box).Find(data.value("uuid", ""));
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(*task, data);
  EXPECT_EQ((*task)["fileSize"], content.size());
  EXPECT_EQ(TSimTasks::Of(Box).All().front()["uuid"], data["uuid"]);  // "top" puts it first
  // The task file is only read.
  EXPECT_EQ(ReadFile(path), content);
}

// Around the line length: the CR LF pair after every 76 characters, escaped on the wire.
TEST_F(TaskCreateTest, FileSizesAroundTheLineBreak) {
  struct TCase {
    size_t Size;
    size_t Chars;  // Base64 characters without line breaks
    size_t Breaks;
  };
  const TCase cases[] = {{0, 0, 0},   {1, 4, 0},   {54, 72, 0}, {55, 76, 1},
                         {56, 76, 1}, {57, 76, 1}, {58, 80, 1}, {114, 152, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    Box.ClearRequests();
    const std::string bytes = Bytes(c.Size);
    const TOssResult r = NewEx(File("size" + std::to_string(c.Size), bytes));
    // The box decodes the lines strictly before it takes the task.
    EXPECT_EQ(r.Code, 0) << r.Msg;
    const json body = LastBody();
    ASSERT_TRUE(body.is_object());
    const std::string text = body["fileContent"];
    EXPECT_EQ(text, ExpectedBase64(bytes));
    EXPECT_EQ(text.size(), c.Chars + 2 * c.Breaks);
    const std::string wire = LastRawBody();
    std::string escaped = text;
    for (size_t at = escaped.find("\r\n"); at != std::string::npos; at = escaped.find("\r\n", at))
      escaped.replace(at, 2, "\\r\\n");
    EXPECT_NE(wire.find("\"fileContent\":\"" + escaped + "\""), std::string::npos) << wire;
    EXPECT_EQ(wire.find('\r'), std::string::npos);
    EXPECT_EQ(wire.find('\n'), std::string::npos);
    if (r.Code == 0) {
      const auto task = TSimTasks::Of(Box).Find(DataOf(r).value("uuid", ""));
      ASSERT_TRUE(task.has_value());
      EXPECT_EQ((*task)["fileSize"], c.Size);
    }
  }
}

TEST_F(TaskCreateTest, NewTaskIsNewTaskExWithFixedValues) {
  const std::string path = File("fixed.dxf", "fixed");
  for (const bool top : {false, true}) {
    SCOPED_TRACE(top);
    Box.ClearRequests();
    TOssResult plain;
    Svc->NewTask(path, "Fixed", top, plain);
    ASSERT_EQ(plain.Code, 0) << plain.Msg;
    const json body = LastBody();
    EXPECT_EQ(body["amount"], 1);
    EXPECT_EQ(body["taskIdentifier"], "");
    EXPECT_EQ(body["taskTags"], "");
    EXPECT_EQ(body["material"], "");
    EXPECT_TRUE(body["thickness"].is_number());
    EXPECT_EQ(body["thickness"], 0);
    EXPECT_EQ(body["top"], top);

    const TOssResult ex = NewEx(path, "Fixed", "", "", 1, top, "", 0.0);
    ASSERT_EQ(ex.Code, 0) << ex.Msg;
    EXPECT_EQ(LastBody(), body);
  }
}

// Attributes go to the box as they are; the service tests none of them.
TEST_F(TaskCreateTest, NumbersReachTheBoxAsGiven) {
  struct TCase {
    int32_t Amount;
    double Thickness;
  };
  const TCase cases[] = {{-5, 0.0}, {0, 2.5},      {2147483647, -1.25}, {-2147483647 - 1, 1e-7},
                         {7, 3.0},  {1, 12345.678}};
  const std::string path = File("numbers.dxf", "n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Amount);
    Box.ClearRequests();
    const TOssResult r = NewEx(path, "N", "", "", c.Amount, false, "", c.Thickness);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    const json body = LastBody();
    EXPECT_TRUE(body["amount"].is_number_integer());
    EXPECT_EQ(body["amount"].get<int64_t>(), c.Amount);
    EXPECT_TRUE(body["thickness"].is_number());
    EXPECT_EQ(body["thickness"].get<double>(), c.Thickness);
  }
}

// A thickness that JSON cannot carry as a number is refused before anything goes out (the
// body would carry null), not even the token request of a service that holds no token yet.
TEST_F(TaskCreateTest, NonFiniteThicknessIsRefusedAndNothingSent) {
  struct TCase {
    double Thickness;
    const char* Msg;
  };
  const TCase cases[] = {
      {std::numeric_limits<double>::quiet_NaN(),
       "The thickness nan is not a finite number; the task was not sent."},
      {std::numeric_limits<double>::infinity(),
       "The thickness inf is not a finite number; the task was not sent."},
      {-std::numeric_limits<double>::infinity(),
       "The thickness -inf is not a finite number; the task was not sent."},
  };
  const std::string path = File("plate.dxf", "p");
  auto fresh = NewServiceAt(Env, Ip);  // no access token fetched yet
  ASSERT_TRUE(fresh);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Msg);
    Box.ClearRequests();
    TOssResult r;
    r.Code = -1;
    fresh->NewTaskEx(path, "N", "", "", 1, false, "", c.Thickness, r);
    EXPECT_EQ(r.Code, 17);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(DataOf(r), json::object());
    EXPECT_TRUE(Box.Requests().empty());
  }
  // The same service sends a finite thickness as ever.
  TOssResult r;
  fresh->NewTaskEx(path, "N", "", "", 1, false, "", 2.5, r);
  EXPECT_EQ(r.Code, 0) << r.Msg;
  EXPECT_EQ(Box.RequestsTo("task/newTask").size(), 1u);
}

// A host that switched its process to a locale with a decimal comma still sends "2.5".
TEST_F(TaskCreateTest, ThicknessIgnoresTheHostLocale) {
  TTempDir locales;
  const std::string build =
      "localedef -c -i de_DE -f UTF-8 " + locales.Path() + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
  TScopedEnv path("LOCPATH", locales.Path());
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the built locale cannot be set";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  const std::string printed = probe;
  const TOssResult r = NewEx(File("comma.dxf", "c"), "C", "", "", 1, false, "", 2.5);
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(printed, "2,5") << "the locale has no decimal comma";
  EXPECT_EQ(r.Code, 0) << r.Msg;
  EXPECT_NE(LastRawBody().find("\"thickness\":2.5"), std::string::npos) << LastRawBody();
  EXPECT_EQ(LastBody()["thickness"], 2.5);
}

// What the user typed arrives unchanged, points before ",", ")" and "}" and quotation marks
// included, while the body stays valid JSON with its number intact.
TEST_F(TaskCreateTest, TextsArriveUnchanged) {
  const std::string texts[] = {
      "A.,B", "x.)",    "{a.}", "say \"hi.\",", "back\\.,slash\\", "\xC3\xA9t\xC3\xA9.,",
      "\"",   "tab\t.}"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    Box.ClearRequests();
    const TOssResult r = NewEx(File("t.dxf", "t"), t, t, t, 2, false, t, 2.5);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    const json body = LastBody();
    ASSERT_TRUE(body.is_object()) << LastRawBody();
    for (const char* member : {"taskName", "taskIdentifier", "taskTags", "material"})
      EXPECT_EQ(body[member], t) << member;
    EXPECT_EQ(body["thickness"], 2.5);
  }
  // The file's name part: what follows the last "/"; a colon or backslash belongs to it.
  for (const std::string name : {"v1.,2.dxf", "a:b\\c.}.dxf", "x.)"}) {
    SCOPED_TRACE(name);
    Box.ClearRequests();
    EXPECT_EQ(NewEx(File(name, "n")).Code, 0);
    EXPECT_EQ(LastBody()["fileName"], name);
  }
}

TEST_F(TaskCreateTest, FixFloatTextRepairsNumbersOnly) {
  struct TCase {
    std::string In;
    std::string Out;
  };
  const TCase cases[] = {
      {R"({"a":1.,"b":2.})", R"({"a":1.0,"b":2.0})"},
      {"f(1.)", "f(1.0)"},
      {"[3.]", "[3.]"},  // only ",", ")" and "}" follow a repaired point
      {"..,", "..0,"},
      {".,.,", ".0,.0,"},
      {R"({"s":"A.,B","n":1.})", R"({"s":"A.,B","n":1.0})"},
      {R"j({"s":"q\".,","n":1.,"t":"x.)"})j", R"j({"s":"q\".,","n":1.0,"t":"x.)"})j"},
      // An escaped backslash ends before the closing quotation mark.
      {R"({"s":"x\\","n":5.})", R"({"s":"x\\","n":5.0})"},
      {R"({"s.,":1.5})", R"({"s.,":1.5})"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(TCorvelSvc::FixFloatText(c.In), c.Out);
  }
}

TEST_F(TaskCreateTest, TokenIsFetchedOnceAfterTheFile) {
  const std::string path = File("token.dxf", "t");
  ASSERT_EQ(NewEx(path).Code, 0);
  ASSERT_EQ(NewEx(path).Code, 0);
  std::vector<std::string> paths;
  for (const TSimRequest& q : Box.Requests()) paths.push_back(TSimBox::NormalisePath(q.Path));
  EXPECT_EQ(paths, (std::vector<std::string>{"token/new", "task/newTask", "task/newTask"}));
}

// The members before the file's text go into room left before it; a token too long for that
// room still makes the same body.
TEST_F(TaskCreateTest, BodyIsWholeForEveryTokenLength) {
  const std::string content = Bytes(1000);
  const std::string path = File("tokens.dxf", content);
  for (const size_t length : {size_t(0), size_t(16), size_t(1000), size_t(1100), size_t(20000)}) {
    SCOPED_TRACE(length);
    Box.SetToken(std::string(length, 't') + (length ? "\"\\" : ""));
    auto svc = NewServiceAt(Env, Ip);
    ASSERT_TRUE(svc);
    Box.ClearRequests();
    TOssResult r;
    svc->NewTaskEx(path, "T", "I", "", 1, false, "", 0.5, r);
    EXPECT_EQ(r.Code, 0) << r.Msg;
    const json body = LastBody();
    ASSERT_TRUE(body.is_object()) << LastRawBody().substr(0, 200);
    EXPECT_EQ(body.dump(-1, ' ', true), LastRawBody());
    EXPECT_EQ(body["accessToken"], Box.Token());
    EXPECT_EQ(body["fileContent"], ExpectedBase64(content));
    EXPECT_EQ(body.size(), 12u);
  }
}

TEST(TaskCreateNoToken, EmptyTokenIsSentAndTheRefusalReported) {
  TLibraryEnv env;
  const std::string ip = LoopbackIp();
  TSimBox box(ip);
  auto svc = NewServiceAt(env, ip);
  ASSERT_TRUE(svc);
  box.Script("GET", "token/new", TSimAnswer::Empty(500));
  TTempDir dir;
  WriteFile(dir.Path() + "/a.dxf", "a");
  TOssResult r;
  svc->NewTaskEx(dir.Path() + "/a.dxf", "A", "", "", 1, false, "", 0, r);
  EXPECT_EQ(r.Code, 15);
  EXPECT_EQ(r.Msg, "Access token invalid.");
  const auto sent = box.RequestsTo("task/newTask");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].BodyJson()["accessToken"], "");
}

TEST_F(TaskCreateTest, AnswersBecomeResults) {
  struct TCase {
    const char* Name;
    TSimAnswer Answer;
    int Code;
    std::string Msg;
    json Data;
  };
  const TCase cases[] = {
      {"object", TSimAnswer::Ok({{"uuid", "u1"}}), 0, "", {{"uuid", "u1"}}},
      {"empty object", TSimAnswer::Ok(json::object()), 0, "", json::object()},
      {"array", TSimAnswer::Ok(json::array()), 0, "", json::array()},
      {"text", TSimAnswer::Ok("x"), 0, "", "x"},
      {"number", TSimAnswer::Ok(1), 0, "", 1},
      {"true", TSimAnswer::Ok(true), 0, "", true},
      {"false", TSimAnswer::Ok(false), 0, "", false},
      {"no data", TSimAnswer::Envelope(0, "OK"), 15, "OK", json::object()},
      {"null data", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}, {"data", nullptr}}), 15, "OK",
       json::object()},
      {"refused", TSimAnswer::Envelope(4, "Task name exists", "d"), 15, "Task name exists",
       json::object()},
      {"msg in lower case", TSimAnswer::Json({{"status", 0}, {"msg", "ok"}, {"data", 1}}), 15, "ok",
       json::object()},
      {"no msg", TSimAnswer::Json({{"status", 0}, {"data", 1}}), 15, "", json::object()},
      {"not JSON", TSimAnswer::NotJson(), 7, kBadAnswer, json::object()},
      {"empty at 200", TSimAnswer::Empty(200), 7, kBadAnswer, json::object()},
      {"500 with a body", TSimAnswer::NotJson(500, "Internal error"), 15, "Internal error",
       json::object()},
      {"500 without a body", TSimAnswer::Empty(500), 15, "", json::object()},
      {"201 with a passing envelope", TSimAnswer::Json({{"status", 0}, {"msg", "OK"}}, 201), 15,
       R"({"msg":"OK","status":0})", json::object()},
  };
  const std::string path = File("answers.dxf", "a");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Box.ScriptOnce("POST", "task/newTask", c.Answer);
    const TOssResult r = NewEx(path);
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Msg, c.Msg);
    EXPECT_EQ(DataOf(r), c.Data);
  }
}

TEST_F(TaskCreateTest, BrokenExchangeIsCode17AndLeavesReady) {
  Box.ScriptOnce("POST", "task/newTask", TSimAnswer::Dropped());
  const TOssResult r = NewEx(File("drop.dxf", "d"));
  EXPECT_EQ(r.Code, 17);
  EXPECT_FALSE(r.Msg.empty());
  EXPECT_EQ(DataOf(r), json::object());
  EXPECT_TRUE(Svc->Config().Ready());
}

// Memory that runs out while the file is read and encoded is a file that cannot be read, not
// a failure that escapes to the host. Run in a child whose address space is limited.
TEST_F(TaskCreateTest, MemoryRunningOutIsCode2) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
  const std::string path = Dir.Path() + "/huge.dxf";
  {
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(out);
  }
  std::filesystem::resize_file(path, uint64_t{1} << 32);  // sparse: nothing is written
  ASSERT_EQ(NewEx(File("warm.dxf", "w")).Code, 0);        // the token is cached already
  Box.ClearRequests();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    // What is mapped now, and a little more: far below the file's 4 GiB.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    limit.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (256ul << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    const TOssResult r = NewEx(path);
    ::_exit(r.Code == 2 && r.Msg == kCannotRead ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Box.RequestsTo("task/newTask").empty());
}

}  // namespace
}  // namespace oss::test

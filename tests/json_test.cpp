// The JSON value handle: what the service and the host rely on when they read box answers and
// build request bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "JsonValue.h"
#include "OssIntf.h"

namespace oss {
namespace {

TEST(JsonValue, MissingMembersReadAsDefaults) {
  struct TCase {
    const char* Name;
    TJsonValue Value;
  };
  const TCase cases[] = {
      {"object without the members", TJsonValue::Parse(R"({"other":1})")},
      {"members holding null", TJsonValue::Parse(R"({"msg":null,"status":null,"data":null})")},
      {"no value at all", TJsonValue()},
      {"a parse that failed", TJsonValue::Parse("not json")},
      {"an array", TJsonValue::Parse("[1,2]")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Value.GetText("msg"), "");
    EXPECT_EQ(c.Value.GetInt("status"), 0);
    EXPECT_FALSE(c.Value.GetBool("flag"));
    EXPECT_EQ(c.Value.GetDouble("thickness"), 0.0);
    EXPECT_FALSE(c.Value.GetValue("data").HasValue());
    EXPECT_FALSE(c.Value.HasMember("data"));
  }
}

TEST(JsonValue, MembersAreMatchedExactly) {
  const TJsonValue v = TJsonValue::Parse(R"({"msg":"OK","Status":5,"data":{"a":"b"}})");
  EXPECT_EQ(v.GetText("msg"), "OK");
  EXPECT_EQ(v.GetText("Msg"), "");
  EXPECT_EQ(v.GetInt("status"), 0);
  EXPECT_EQ(v.GetInt("Status"), 5);
  EXPECT_TRUE(v.GetValue("data").IsObject());
  EXPECT_EQ(v.GetValue("data").GetText("a"), "b");
  // Names are plain names, not paths.
  TJsonValue odd = TJsonValue::Parse(R"({"a/b":{"~0":"x"},"a":{"b":{"~0":"y"}}})");
  EXPECT_EQ(odd.GetValue("a/b").GetText("~0"), "x");
  odd.GetValue("a/b").PutText("~1", "z");
  EXPECT_EQ(odd.GetValue("a/b").GetText("~1"), "z");
  EXPECT_FALSE(odd.GetValue("a").GetValue("b").HasMember("~1"));
}

TEST(JsonValue, TextsThatAreNotJsonParseToNoValue) {
  const char* const texts[] = {
      "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
      "<body><h1>Bad Gateway</h1></body></html>",
      "",
      "OK",
      R"({"status":0,"msg":"OK")",
      "{'status':0}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TJsonValue::Parse(text).HasValue());
  }
  EXPECT_TRUE(TJsonValue::Parse(R"({"status":0})").IsObject());
}

TEST(JsonValue, ArrayPutThenAppendedThroughAReadSerialisesTheEntries) {
  TJsonValue body = TJsonValue::NewObject();
  TJsonValue tags = TJsonValue::NewArray();
  body.PutValue("tags", tags);

  TJsonValue read = body.GetValue("tags");
  TJsonValue first = TJsonValue::Parse(R"("red")");
  read.Append(first);
  TJsonValue second = TJsonValue::Parse(R"({"k":1})");
  read.Append(second);
  // The handle that was put refers to the stored array too.
  TJsonValue third = TJsonValue::Parse("3");
  tags.Append(third);

  EXPECT_EQ(body.Serialize(), R"({"tags":["red",{"k":1},3]})");
  EXPECT_TRUE(tags.SameAs(body.GetValue("tags")));
  EXPECT_EQ(body.GetValue("tags").Size(), 3u);
}

TEST(JsonValue, CopiesShareOneValue) {
  TOssResult result;
  TJsonValue data = TJsonValue::NewObject();
  result.Data = data;
  data.PutText("fileName", "/tmp/x");
  EXPECT_EQ(result.Data.GetText("fileName"), "/tmp/x");
  // A member read keeps its document alive after every other holder has gone.
  TJsonValue member;
  {
    TJsonValue doc = TJsonValue::Parse(R"({"data":{"url":"http://h/"}})");
    member = doc.GetValue("data");
  }
  EXPECT_EQ(member.GetText("url"), "http://h/");
}

TEST(JsonValue, SerialisesOnOneLineWithAsciiEscapes) {
  TJsonValue v = TJsonValue::NewObject();
  v.PutText("name",
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  TJsonValue nested = TJsonValue::Parse("{\"a\":[1,\n2],\n\"b\":\"line\\nbreak\"}");
  v.PutValue("nested", nested);
  const std::string text = v.Serialize();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
  EXPECT_NE(text.find(R"("Gr\u00fc\u00dfe \u65e5\u672c \ud83d\ude00")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"a":[1,2],"b":"line\nbreak"})"), std::string::npos) << text;
  // And it reads back to the same characters.
  EXPECT_EQ(TJsonValue::Parse(text).GetText("name"), v.GetText("name"));
}

TEST(JsonValue, TypedReadersOfOtherKinds) {
  const TJsonValue v = TJsonValue::Parse(
      R"({"big":1e300,"neg":-1e300,"int":9007199254740993,"t":true,"d":2.5,"s":"12"})");
  // Numbers out of range clamp instead of wrapping into nonsense.
  EXPECT_EQ(v.GetInt("big"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(v.GetInt("neg"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(v.GetInt("int"), 9007199254740993LL);
  EXPECT_TRUE(v.GetBool("t"));
  EXPECT_DOUBLE_EQ(v.GetDouble("d"), 2.5);
  EXPECT_EQ(v.GetText("d"), "2.5");
  EXPECT_EQ(v.GetText("s"), "12");
  EXPECT_TRUE(v.GetValue("t").IsBoolean());
}

}  // namespace
}  // namespace oss

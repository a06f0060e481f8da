// The JSON value handle: what the service and the host rely on when they read box answers and
// build request bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "JsonValue.h"
#include "OssIntf.h"

namespace oss {
namespace {

// Exercises the JSON handle from parsing through typed reads and writes to serialising, with no
// fixture: each test builds its own values. Two rules run through the tests. Handles share the
// value they refer to, so a write through one shows through the others, and nesting is capped,
// with Parse giving no value and writes raising std::length_error beyond the cap. Reads of absent
// or unsuitable values give defaults instead of raising.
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
    // A member holding null counts as absent, just like one that was never there.
    EXPECT_FALSE(c.Value.HasMember("data"));
  }
}

TEST(JsonValue, MembersAreMatchedExactly) {
  const TJsonValue v = TJsonValue::Parse(R"({"msg":"OK","Status":5,"data":{"a":"b"}})");
  EXPECT_EQ(v.GetText("msg"), "OK");
  EXPECT_EQ(v.GetText("Msg"), "");
  // Names are case-sensitive: the 5 stored under "Status" must not be found here.
  EXPECT_EQ(v.GetInt("status"), 0);
  EXPECT_EQ(v.GetInt("Status"), 5);
  EXPECT_TRUE(v.GetValue("data").IsObject());
  EXPECT_EQ(v.GetValue("data").GetText("a"), "b");
  // Names are plain names, not paths.
  TJsonValue odd = TJsonValue::Parse(R"({"a/b":{"~0":"x"},"a":{"b":{"~0":"y"}}})");
  // In JSON Pointer syntax "a/b" would lead through a to b and "~0" would mean "~". The nested "y"
  // is there to be found by mistake if names were read that way.
  EXPECT_EQ(odd.GetValue("a/b").GetText("~0"), "x");
  // The write goes through a temporary handle, yet must reach the stored member.
  odd.GetValue("a/b").PutText("~1", "z");
  EXPECT_EQ(odd.GetValue("a/b").GetText("~1"), "z");
  EXPECT_FALSE(odd.GetValue("a").GetValue("b").HasMember("~1"));
}

TEST(JsonValue, TextsThatAreNotJsonParseToNoValue) {
  // An HTML error page, an empty body, a bare word, an object missing its closing brace, and
  // single quotes.
  const char* const texts[] = {
      ("<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
       "<body><h1>Bad Gateway</h1></body></html>"),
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
  // The array is still empty when it is put, so a put that copied it would leave "tags" as [] in
  // the final text.
  body.PutValue("tags", tags);

  TJsonValue read = body.GetValue("tags");
  TJsonValue first = TJsonValue::Parse(R"("red")");
  read.Append(first);
  TJsonValue second = TJsonValue::Parse(R"({"k":1})");
  read.Append(second);
  // The handle that was put refers to the stored array too.
  TJsonValue third = TJsonValue::Parse("3");
  tags.Append(third);

  // The 3 was appended through the original handle and the other two through the read one; their
  // order shows a single array behind both.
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
    // The document's own handle goes at the end of this block, so the member must keep the storage
    // alive by itself.
    member = doc.GetValue("data");
  }
  EXPECT_EQ(member.GetText("url"), "http://h/");
}

TEST(JsonValue, SerialisesOnOneLineWithAsciiEscapes) {
  TJsonValue v = TJsonValue::NewObject();
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and would read \x9Fe as one number.
  v.PutText("name",
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  // The raw line breaks between tokens must vanish, while the escaped one inside the text must
  // stay an escape.
  TJsonValue nested = TJsonValue::Parse("{\"a\":[1,\n2],\n\"b\":\"line\\nbreak\"}");
  v.PutValue("nested", nested);
  const std::string text = v.Serialize();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The loop variable is unsigned because, where char is signed, bytes from 0x80 up would be
  // negative and pass the comparison.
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
  // This is 2^53 + 1, the first whole number a double cannot hold; a reader going through double
  // would give ...992.
  EXPECT_EQ(v.GetInt("int"), 9007199254740993LL);
  EXPECT_TRUE(v.GetBool("t"));
  EXPECT_DOUBLE_EQ(v.GetDouble("d"), 2.5);
  EXPECT_EQ(v.GetText("d"), "2.5");
  EXPECT_EQ(v.GetText("s"), "12");
  EXPECT_TRUE(v.GetValue("t").IsBoolean());
}

// Text nested `ALevels` deep: arrays, or objects whose one member is named "a".
std::string Nested(size_t ALevels, bool AObjects, const std::string& AInner = "1") {
  std::string text;
  // An object level takes six characters, five to open and one to close. An array level takes two,
  // so the reservation is ample for both. Two object levels around "1" give {"a":{"a":1}}.
  text.reserve(ALevels * 6 + AInner.size());
  for (size_t i = 0; i < ALevels; ++i) text += AObjects ? "{\"a\":" : "[";
  text += AInner;
  text.append(ALevels, AObjects ? '}' : ']');
  return text;
}

TEST(JsonValue, TextsNestedBeyondTheCapAreNotJson) {
  // Taken from the class, so the boundary cases follow the cap if it changes.
  const size_t cap = TJsonValue::kMaxDepth;
  const struct {
    const char* Name;
    std::string Text;
    bool Json;
  } cases[] = {
      {"arrays at the cap", Nested(cap, false), true},
      {"objects at the cap", Nested(cap, true), true},
      {"arrays one beyond", Nested(cap + 1, false), false},
      {"objects one beyond", Nested(cap + 1, true), false},
      {"100000 arrays as a member", "{\"fileName\":" + Nested(100000, false) + "}", false},
      {"100000 objects as data", R"({"status":0,"msg":"OK","data":)" + Nested(100000, true) + "}",
       false},
      {"100000 arrays, never closed", std::string(100000, '['), false},
      {"brackets inside a text do not count", "[\"" + std::string(100000, '[') + "\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJsonValue v = TJsonValue::Parse(c.Text);
    EXPECT_EQ(v.HasValue(), c.Json);
    // Whatever came of it reads and writes as text without running out of stack.
    EXPECT_EQ(v.Serialize().empty(), !c.Json);
    // Empty in every case: the only text with this member is nested too deep to parse.
    EXPECT_EQ(v.GetText("fileName"), "");
    if (c.Json) {
      // Output must itself stay within the cap and settle at once: parsing and writing it again
      // changes nothing.
      EXPECT_EQ(TJsonValue::Parse(v.Serialize()).Serialize(), v.Serialize());
    }
  }
}

// Values the host builds cannot pass the cap either, so copies, reads, writes and the last
// release stay shallow too.
TEST(JsonValue, WritesThatWouldNestBeyondTheCapRaise) {
  struct TCase {
    const char* Name;
    bool Arrays;
    // One step deeper below `AInner`; gives the new innermost place.
    std::function<TJsonValue(TJsonValue& AInner)> Step;
  };
  const TCase cases[] = {
      {"objects put", false,
       [](TJsonValue& AInner) {
         TJsonValue child = TJsonValue::NewObject();
         AInner.PutValue("a", child);
         return child;
       }},
      {"arrays appended", true,
       [](TJsonValue& AInner) {
         TJsonValue child = TJsonValue::NewArray();
         AInner.Append(child);
         return child;
       }},
      {"texts put on a text member", false,
       [](TJsonValue& AInner) {
         AInner.PutText("a", "x");
         TJsonValue child = AInner.GetValue("a");
         child.PutText("b", "y");  // makes the text an object
         return child;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJsonValue root = c.Arrays ? TJsonValue::NewArray() : TJsonValue::NewObject();
    // A second handle to the root, so each step below it grows the tree that root serialises.
    TJsonValue inner = root;
    size_t levels = 1;
    bool raised = false;
    for (; levels < 100000 && !raised; ++levels) {
      try {
        // When the step raises, the assignment does not happen and inner still names the last
        // place reached.
        inner = c.Step(inner);
      } catch (const std::length_error&) {
        raised = true;
      }
    }
    EXPECT_TRUE(raised);
    // The loop's increment runs once more after the raise. A step from cap to cap + 1 levels that
    // raises therefore leaves levels at cap + 1, and the bound allows one more.
    EXPECT_LE(levels, TJsonValue::kMaxDepth + 2);
    const std::string text = root.Serialize();
    // The refused write must leave a tree that is still within what Parse accepts.
    EXPECT_TRUE(TJsonValue::Parse(text).HasValue());
    EXPECT_FALSE(root.AsText().empty());
    // Nor can the whole be put one level down elsewhere.
    TJsonValue other = TJsonValue::NewObject();
    EXPECT_THROW(other.PutValue("all", root), std::length_error);
    // A refused put leaves the target as it was, without even an empty "all" member.
    EXPECT_EQ(other.Serialize(), "{}");
  }
}

TEST(JsonValue, AValuePutIntoItselfStopsAtTheCap) {
  TJsonValue v = TJsonValue::NewObject();
  bool raised = false;
  for (int i = 0; i < 100000 && !raised; ++i) {
    // A second handle to the same value. Linking it in as it stands would close a cycle that
    // serialising could never finish.
    TJsonValue self = v;
    try {
      v.PutValue("self", self);
    } catch (const std::length_error&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  // Whatever the accepted puts built is finite and still parses, so the value stays usable after
  // the refusal.
  EXPECT_TRUE(TJsonValue::Parse(v.Serialize()).IsObject());
}

}  // namespace
}  // namespace oss

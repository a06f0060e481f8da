// Parsing the box's answer with a page of 1000 tasks: the library's JSON reader, which caps
// the nesting, beside nlohmann's own parse of the same text without a cap.
//   json_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "JsonValue.h"

namespace {

// The answer to a task list of 1000 tasks, as the box sends it: one line, the members the
// task list shows, a few texts with escapes and characters outside ASCII.
const std::string& TaskPage() {
  static const std::string text = [] {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(i);
      list.push_back({{"uuid", "task" + std::string(28 - n.size(), '0') + n},
                      {"name", "bracket \"" + n +
                                   "\" Gr\xC3\xBC\xC3\x9F"
                                   "e"},
                      {"fileUuid", "file" + std::string(28 - n.size(), '0') + n},
                      {"fileName", "parts\\bracket-" + n + ".dxf"},
                      {"material", i % 2 ? "steel" : "aluminium"},
                      {"thickness", 1.5 + i % 7},
                      {"amount", i % 40 + 1},
                      {"top", i % 5 == 0},
                      {"tags", "[\"red\",\"urgent\"]"},
                      {"taskIdentifier", "ID-" + n},
                      {"createTime", 1572940800000 + i * 1000},
                      {"results", {{{"guid", "r" + n}, {"amount", 2}}}}});
    }
    const nlohmann::json page = {
        {"status", 0},
        {"msg", "OK"},
        {"data", {{"total", 1000}, {"pageNum", 1}, {"pageSize", 1000}, {"list", list}}}};
    return page.dump(-1, ' ', true);
  }();
  return text;
}

// Parses the page on every turn with `AParse`, which tells whether it gave the page's object.
template <class TParse>
void ParsePages(benchmark::State& AState, TParse AParse) {
  const std::string& text = TaskPage();
  for (auto _ : AState) {
    if (!AParse(text)) {
      AState.SkipWithError("the page did not parse");
      break;
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
}

void BM_TaskPageJsonValue(benchmark::State& AState) {
  ParsePages(AState, [](const std::string& AText) {
    oss::TJsonValue value = oss::TJsonValue::Parse(AText);
    benchmark::DoNotOptimize(value);
    return value.IsObject();
  });
}
BENCHMARK(BM_TaskPageJsonValue)->Unit(benchmark::kMicrosecond);

void BM_TaskPageNlohmann(benchmark::State& AState) {
  ParsePages(AState, [](const std::string& AText) {
    nlohmann::json value = nlohmann::json::parse(AText, nullptr, false);
    benchmark::DoNotOptimize(value);
    return value.is_object();
  });
}
BENCHMARK(BM_TaskPageNlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

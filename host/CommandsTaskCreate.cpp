// Commands: new-task, resolve.
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "CommandTable.h"

namespace osshost {

namespace {

// new-task FILE NAME [--id ID] [--tags T] [--amount N] [--top] [--material M] [--thickness X]:
// without any of the attributes but --top it is the plain new task, else the full one.
TAction ParseNewTask(const TArgs& AArgs) {
  const TOptions opts =
      ParseOptions(AArgs, {"--top"}, {"--id", "--tags", "--amount", "--material", "--thickness"});
  if (opts.Positional.size() != 2) throw TUsageError("new-task takes FILE NAME");
  const std::string file = opts.Positional[0];
  const std::string name = opts.Positional[1];
  const bool top = opts.Has("--top");
  const bool full = !opts.Values.empty();
  const std::string id = opts.Value("--id");
  const std::string tags = opts.Value("--tags");
  const std::string material = opts.Value("--material");
  const int32_t amount =
      opts.Values.count("--amount") ? ParseInt(opts.Value("--amount"), "--amount") : 1;
  const double thickness = opts.Values.count("--thickness")
                               ? ParseNumber(opts.Value("--thickness"), "--thickness")
                               : 0.0;
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    if (full)
      s.NewTaskEx(file, name, id, tags, amount, top, material, thickness, result);
    else
      s.NewTask(file, name, top, result);
    return PrintResult(result);
  };
}

// One member of a result read as a 32-bit integer; a missing member is 0.
int32_t IntMember(const oss::TJsonValue& AItem, const char* AName) {
  const int64_t value = AItem.GetInt(AName);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw TUsageError(std::string(AName) + " is out of range");
  return static_cast<int32_t>(value);
}

// The results of a JSON file: an array of objects, or an object whose "results" is one. Each
// object may hold "guid", "thumbnail", "curveLength", "moveLength", "pierceCount",
// "estimateTimeSecs" and "amount"; what it lacks is empty text or 0.
oss::TTaskResultList ReadResults(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) throw TUsageError("cannot read " + APath);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  oss::TJsonValue json = oss::TJsonValue::Parse(text);
  if (json.IsObject()) json = json.GetValue("results");
  if (!json.IsArray()) throw TUsageError(APath + " holds no array of results");
  oss::TTaskResultList results;
  for (size_t i = 0; i < json.Size(); ++i) {
    const oss::TJsonValue item = json.At(i);
    if (!item.IsObject())
      throw TUsageError(APath + ": result " + std::to_string(i + 1) + " is no object");
    results.push_back({item.GetText("guid"), item.GetText("thumbnail"),
                       IntMember(item, "curveLength"), IntMember(item, "moveLength"),
                       IntMember(item, "pierceCount"), IntMember(item, "estimateTimeSecs"),
                       IntMember(item, "amount")});
  }
  return results;
}

// resolve UUID RESULTS.json: the list goes to the service with the call.
TAction ParseResolve(const TArgs& AArgs) {
  if (AArgs.size() != 3) throw TUsageError("resolve takes UUID RESULTS.json");
  const std::string uuid = AArgs[1];
  const auto results = std::make_shared<const oss::TTaskResultList>(ReadResults(AArgs[2]));
  return [=](oss::IOssIntf& s) {
    oss::TOssResult result;
    s.ResolveTask(uuid, std::make_unique<oss::TTaskResultList>(*results), result);
    return PrintResult(result);
  };
}

}  // namespace

void AddTaskCreateCommands(TCommandTable& ATable) {
  ATable["new-task"] = {
      "new-task FILE NAME [--id ID] [--tags T] [--amount N] [--top] [--material M] "
      "[--thickness X]",
      2, ParseNewTask, true};
  ATable["resolve"] = {"resolve UUID RESULTS.json", 2, ParseResolve, true};
}

}  // namespace osshost

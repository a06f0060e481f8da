// A box answer to the folder and task operations: whatever the box answers, each operation
// ends with a code of its table, a failure carries an empty object, and nothing crashes. The
// first byte picks the operation, the rest is the answer's body.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "JsonValue.h"
#include "SimBox.h"
#include "uOss.h"

namespace {

using oss::TOssResult;

// Method and Path are the key the answer is scripted under, so they must name the request that Run
// makes the service send; otherwise the fuzzed body goes unused.
struct TOperation {
  const char* Method;
  const char* Path;
  void (*Run)(oss::TCorvelSvc& ASvc, TOssResult& AResult);
};

// The file is written on the first call only; later calls return the same path. The temporary
// stream closes at the end of its statement, so the content is on disk before the path is handed
// out.
std::string TaskFile() {
  static const std::string path = [] {
    const std::string p = oss::fuzz::DocumentsDir() + "/fuzz-task.dxf";
    std::ofstream(p, std::ios::binary) << "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n";
    return p;
  }();
  return path;
}

// The row's position is part of the input format: adding or moving a row changes which operation a
// saved input runs.
const TOperation kOperations[] = {
    {"POST", "view/list", [](oss::TCorvelSvc& s, TOssResult& r) { s.ListPath("/a b", r); }},
    {"POST", "view/mkdir", [](oss::TCorvelSvc& s, TOssResult& r) { s.MakeDir("/a", r); }},
    {"POST", "view/delete", [](oss::TCorvelSvc& s, TOssResult& r) { s.DeletePath("/a", r); }},
    {"POST", "task/move", [](oss::TCorvelSvc& s, TOssResult& r) { s.MoveTask("t1", -1, true, r); }},
    {"POST", "task/detail",
     [](oss::TCorvelSvc& s, TOssResult& r) { s.GetTaskDetail("t1", false, r); }},
    {"POST", "task/unload", [](oss::TCorvelSvc& s, TOssResult& r) { s.UnloadTask("t1", r); }},
    {"POST", "task/remove", [](oss::TCorvelSvc& s, TOssResult& r) { s.RemoveTask("t1", r); }},
    {"GET", "task/list", [](oss::TCorvelSvc& s, TOssResult& r) { s.GetTaskList(0, 0, r); }},
    {"GET", "task/list",
     [](oss::TCorvelSvc& s, TOssResult& r) {
       s.GetTaskListEx(5, 2, 1, true, "é", true, false, r);
     }},
    {"GET", "task/search", [](oss::TCorvelSvc& s, TOssResult& r) { s.SearchTask("a b", 1, 1, r); }},
    {"POST", "task/newTask",
     [](oss::TCorvelSvc& s, TOssResult& r) {
       s.NewTaskEx(TaskFile(), "n.,}", "id", "[1.,2]", 3, true, "steel", 2.5, r);
     }},
    {"POST", "task/resolve",
     [](oss::TCorvelSvc& s, TOssResult& r) {
       // Two entries, of which only the first gets a guid; its quote must be escaped wherever it
       // is put into JSON.
       auto list = std::make_unique<oss::TTaskResultList>(2);
       (*list)[0].guid = "g\"1";
       s.ResolveTask("t1", std::move(list), r);
     }},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oss::fuzz::Service();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Without a first byte there is no operation to pick, and ASize - 1 below would wrap around.
  if (ASize == 0) return 0;
  // With the twelve rows above, a first byte of 13 gives 13 % 12 = 1, the view/mkdir row.
  const TOperation& op = kOperations[AData[0] % (sizeof kOperations / sizeof kOperations[0])];
  oss::test::TSimBox& box = oss::fuzz::Box();
  // An answer left unused by an earlier input must not reach this one, or a finding would not
  // repeat from its input alone.
  box.ResetScripts();
  oss::test::TSimAnswer reply;
  reply.Body = std::string(oss::fuzz::TextOf(AData + 1, ASize - 1));
  box.ScriptOnce(op.Method, op.Path, reply);

  TOssResult result;
  op.Run(oss::fuzz::Service(), result);
  oss::fuzz::Check(result.Code >= 0 && result.Code <= 17, "a code outside the table");
  if (result.Code != 0)
    oss::fuzz::Check(result.Data.Serialize() == "{}", "a failure carries more than {}");
  (void)result.Data.Serialize();
  box.ClearRequests();
  return 0;
}

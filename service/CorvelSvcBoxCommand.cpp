// The request shape that the folder operations and the task commands share.
#include <exception>

#include "BoxCommand.h"
#include "HttpFactory.h"
#include "uDll.h"

namespace oss {

void TCorvelSvc::RunBoxCommand(const TBoxCommand& ACommand, TOssResult& AResult) {
  auto request = OpenBoxRequest(ACommand.NoRequestMsg, AResult);
  if (!request) return;
  try {
    const std::string url = box::FormUrl(FOssConfig->Addr(), ACommand.Target());
    ACommand.Outcome(box::Exchange(*request, "POST", url, ACommand.ContentType), AResult);
  } catch (const std::exception& e) {
    SetResult(17, e.what(), TJsonValue::NewObject(), AResult);
  }
}

}  // namespace oss

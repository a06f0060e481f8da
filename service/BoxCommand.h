// One folder or task command: a single POST to the box whose outcome fills the caller's
// result record. The seven commands differ only in what this describes; the order of checks,
// the exchange and the catching of failures are `TCorvelSvc::RunBoxCommand`'s.
#pragma once

#include <functional>
#include <string>

#include "BoxRequest.h"
#include "uOss.h"

namespace oss {

struct TCorvelSvc::TBoxCommand {
  // The message of code 7 when no request object can be made.
  const char* NoRequestMsg = "";
  // Whether the POST carries "Content-Type: application/json".
  box::TContentType ContentType = box::TContentType::None;
  // The path and query after the server address. Called once the request object is made and
  // inside the guard, so that what it asks for (the access token) is fetched only then.
  std::function<std::string()> Target;
  // Fills the record from the box's reply; may raise (an answer that is not JSON).
  std::function<void(const box::TReply& AReply, TOssResult& AResult)> Outcome;
};

}  // namespace oss

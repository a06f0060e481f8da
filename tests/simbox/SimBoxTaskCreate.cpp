// The simulated box's task creation and results: "task/newTask", "task/resolve".
//
// "task/newTask" takes a JSON body with the task's attributes and its file in Base64 (lines of
// 76 characters, each full line ended by CR LF, checked strictly), stores the file and puts
// a new task on the list: at its head when "top" is true, else at its end. The answer's data
// is the new task. "task/resolve" takes the task's uuid and "taskContentStr", a JSON text
// of the form {"results":[...]}, and keeps the results on the task. Both refuse a body
// whose "accessToken" is not the box's token.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "SimBoxStorage.h"
#include "SimBoxTasks.h"

namespace oss::test {

namespace {

using nlohmann::json;

// The file text of a new task: the bytes, or nothing when the text breaks the form.
std::optional<std::string> DecodeBase64Lines(const std::string& AText) {
  std::string joined;
  joined.reserve(AText.size());
  size_t at = 0;
  while (at < AText.size()) {
    const size_t end = AText.find("\r\n", at);
    const std::string_view line =
        std::string_view(AText).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Every line but the last is 76 characters and ends with the pair; a last line of 76
    // characters ends with it too.
    if (end == std::string::npos ? line.size() >= 76 : line.size() != 76) return std::nullopt;
    joined.append(line);
    at = end == std::string::npos ? AText.size() : end + 2;
  }
  if (joined.size() % 4 != 0) return std::nullopt;
  if (joined.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
    return std::nullopt;
  std::string bytes(joined.size() / 4 * 3, '\0');
  if (!joined.empty() && EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                         reinterpret_cast<const unsigned char*>(joined.data()),
                                         static_cast<int>(joined.size())) < 0)
    return std::nullopt;
  size_t fill = 0;
  while (fill < 2 && fill < joined.size() && joined[joined.size() - 1 - fill] == '=') ++fill;
  bytes.resize(bytes.size() - fill);
  return bytes;
}

// The identifier of a new task or of its file: the prefix, then a number, 32 characters.
std::string NewUuid(const std::string& APrefix, unsigned ANumber) {
  std::string digits = std::string(32, '0') + std::to_string(ANumber);
  return APrefix + digits.substr(digits.size() - (32 - APrefix.size()));
}

bool HasBodyToken(const TSimTasks& ATasks, const json& ABody) {
  return ABody.contains("accessToken") && ABody["accessToken"].is_string() &&
         ABody["accessToken"].get<std::string>() == ATasks.Box().Token();
}

}  // namespace

void InstallTaskCreateRoutes(TSimTasks& ATasks) {
  TSimTasks* tasks = &ATasks;

  tasks->Box().Route("POST", "task/newTask", [tasks](const TSimRequest& ARequest) {
    const json body = ARequest.BodyJson();
    if (!body.is_object()) return TSimAnswer::Envelope(1, "Request body is not JSON.");
    if (!HasBodyToken(*tasks, body)) return TSimAnswer::Envelope(1, "Access token invalid.");
    const json content = body.value("fileContent", json());
    if (!body.value("fileEncoded", false) || !content.is_string())
      return TSimAnswer::Envelope(1, "Task file content missing.");
    const std::optional<std::string> bytes = DecodeBase64Lines(content.get<std::string>());
    if (!bytes) return TSimAnswer::Envelope(1, "Task file content is not Base64.");

    static std::atomic<unsigned> counter{0};
    const unsigned number = ++counter;
    const std::string uuid = NewUuid("newtask", number);
    const std::string fileUuid = NewUuid("newfile", number);
    const std::string fileName = body.value("fileName", "");
    TSimStorage::Of(tasks->Box()).AddFile(fileUuid, TSimStorage::TFile::Of(fileName, *bytes));
    json task = {{"uuid", uuid},
                 {"name", body.value("taskName", "")},
                 {"fileUuid", fileUuid},
                 {"fileName", fileName},
                 {"fileSize", bytes->size()},
                 {"material", body.value("material", "")},
                 {"thickness", body.value("thickness", json())},
                 {"amount", body.value("amount", json())},
                 {"top", body.value("top", false)},
                 {"tags", body.value("taskTags", "")},
                 {"taskIdentifier", body.value("taskIdentifier", "")},
                 {"taskDetails", body.value("taskDetails", json::object())}};
    if (task["top"] == true)
      tasks->Edit([&](std::vector<json>& AList) {
        AList.push_back(task);
        std::rotate(AList.begin(), AList.end() - 1, AList.end());
      });
    else
      tasks->Put(task);
    return TSimAnswer::Ok(task);
  });

  tasks->Box().Route("POST", "task/resolve", [tasks](const TSimRequest& ARequest) {
    const json body = ARequest.BodyJson();
    if (!body.is_object()) return TSimAnswer::Envelope(1, "Request body is not JSON.");
    if (!HasBodyToken(*tasks, body)) return TSimAnswer::Envelope(1, "Access token invalid.");
    const json text = body.value("taskContentStr", json());
    if (!text.is_string()) return TSimAnswer::Envelope(1, "Task content missing.");
    const json content = json::parse(text.get<std::string>(), nullptr, false);
    if (content.is_discarded() || !content.is_object() || !content.contains("results") ||
        !content.at("results").is_array())
      return TSimAnswer::Envelope(1, "Task content is not JSON.");
    const std::string uuid = body.value("uuid", "");
    bool found = false;
    tasks->Edit([&](std::vector<json>& AList) {
      for (json& t : AList) {
        if (t.value("uuid", "") != uuid) continue;
        t["results"] = content.at("results");
        t["resolved"] = true;
        found = true;
      }
    });
    if (!found) return TSimAnswer::Envelope(1, "Task not found.");
    return TSimAnswer::Ok({{"uuid", uuid}, {"resultCount", content.at("results").size()}});
  });
}

}  // namespace oss::test

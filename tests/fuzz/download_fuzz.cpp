// The download token's answer through a whole download to the default target: whatever the
// box answers, nothing is written outside the file's own folder of the download area, and a
// success names a file that is there. Transfers go to the simulated box on loopback only:
// an answer whose download URL would lead anywhere else is left out.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "BoxRequest.h"
#include "FuzzSupport.h"
#include "JsonValue.h"
#include "SimBox.h"
#include "SimBoxStorage.h"
#include "uDll.h"
#include "uOss.h"

namespace {

namespace fs = std::filesystem;
using oss::fuzz::Check;

constexpr const char* kUuid = "f0220000000000000000000000000001";

// The host and port of a URL as libcurl reads it, or empty text when it reads none.
std::string HostPortOf(const std::string& AUrl) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, AUrl.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK)
    return {};
  char* host = nullptr;
  char* port = nullptr;
  std::string result;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    result = std::string(host) + ":" + port;
  curl_free(host);
  curl_free(port);
  return result;
}

// Whether the download the answer leads to stays on the simulated box.
bool StaysOnTheBox(oss::TCorvelSvc& ASvc, const std::string& AAnswer) {
  oss::TJsonValue data;
  try {
    data = oss::box::EnvelopeData(oss::box::TReply{200, AAnswer});
  } catch (const std::exception&) {
    return true;  // no token, no transfer
  }
  const std::string url = data.GetText("downloadUrl");
  if (url.rfind("http", 0) != 0) return true;  // refused before any transfer
  const std::string target = HostPortOf(ASvc.RewriteDownloadUrl(url));
  const std::string ip = ASvc.Config().Ip();
  return target == ip + ":9000" || target == ip + ":8091";
}

// Every entry under the shared data folder lies in the application folder, and every entry
// in the download area in the file's own folder, one level down.
void CheckNothingOutside(const std::string& AAppDir, const std::string& AFileDir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(oss::fuzz::DocumentsDir(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path + "/" == AAppDir || path + "/" == AAppDir + "OssFile/" || path + "/" == AFileDir)
      continue;
    if (path.rfind(AAppDir + "OssServerInfo", 0) == 0) continue;
    const bool inFolder =
        path.rfind(AFileDir, 0) == 0 && path.find('/', AFileDir.size()) == std::string::npos;
    if (!inFolder) oss::fuzz::Fail("written outside the file's folder: " + path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oss::fuzz::Service();
  oss::test::TSimStorage::Of(oss::fuzz::Box())
      .AddFile(kUuid, oss::test::TSimStorage::TFile::Of("plate.nc", "G0 X0 Y0\n"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  oss::TCorvelSvc& svc = oss::fuzz::Service();
  oss::test::TSimBox& box = oss::fuzz::Box();
  const std::string answer(oss::fuzz::TextOf(AData, ASize));
  if (!StaysOnTheBox(svc, answer)) return 0;

  box.ResetScripts();
  oss::test::TSimAnswer reply;
  reply.Body = answer;
  box.ScriptOnce("POST", "oss/download", reply);
  oss::TOssResult result;
  svc.DownloadFile(kUuid, "", false, result);

  const std::string fileDir = svc.GetDownloadDir(kUuid);
  const std::string appDir = fileDir.substr(0, fileDir.size() - std::string(kUuid).size() - 9);
  CheckNothingOutside(appDir, fileDir);
  if (result.Code == 0) {
    const std::string name = result.Data.GetText("fileName");
    Check(name.rfind(fileDir, 0) == 0, "success names a file elsewhere");
    Check(fs::is_regular_file(name), "success names no file");
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fileDir, ec)) fs::remove_all(entry.path(), ec);
  box.ClearRequests();
  return 0;
}

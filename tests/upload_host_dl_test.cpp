// The sample host's upload commands against the simulated box: what their arguments become
// on the wire, and what they print.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "HostRun.h"
#include "SimBox.h"
#include "SimBoxUpload.h"
#include "TestSupport.h"

namespace oss::test {
namespace {

using nlohmann::json;

// What the sample host prints for `AArgs`, and its exit status.
std::pair<std::string, int> RunHost(const std::string& AArgs) {
  const THostRun run = RunSampleHost(OSS_HOST_PATH, AArgs);
  return {run.Out, run.ExitCode};
}

TEST(SampleHostUpload, ArgumentsReachTheBox) {
  TLibraryEnv env;
  TTempDir dir;
  const std::string ip = LoopbackIp(1);
  TSimBox box(ip);
  env.WriteServerInfoOf("osshost", {ip, "http://" + ip + ":8091/"});
  const std::string file = dir.Path() + "/plate.nc";
  WriteFile(file, "G0 X1\n");

  const auto [out, rc] =
      RunHost("upload " + file + " --tag '\"steel\"' --path /jobs --tag 3 --md5 --override");
  ASSERT_EQ(rc, 0) << out;
  const auto issued = TSimUploads::Of(box).Issued();
  ASSERT_EQ(issued.size(), 1u);
  const json& body = issued[0].Body;
  EXPECT_EQ(body["customPath"], "/jobs");
  EXPECT_EQ(body["tags"], json::array({"steel", 3}));  // in the order given
  EXPECT_EQ(body["override"], true);
  EXPECT_EQ(body["md5"].get<std::string>().size(), 24u);
  EXPECT_EQ(json::parse(out)["data"],
            json({{"fileUUID", issued[0].Uuid}, {"entryPath", "/jobs/plate.nc"}}));

  // The box confirms the notice of a file it issued, whatever outcome it reports.
  EXPECT_EQ(RunHost("notify-uploaded " + issued[0].Uuid + " /jobs/plate.nc false"),
            std::make_pair(std::string("true\n"), 0));
  const auto notices = TSimUploads::Of(box).Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].UploadSuccess, "False");
  EXPECT_EQ(notices[0].FullPath, "/jobs/plate.nc");

  // A mistake in the command line is named before the plug-in loads.
  EXPECT_EQ(RunHost("notify-uploaded " + issued[0].Uuid + " /x maybe").second, 2);
  EXPECT_EQ(RunHost("upload").second, 2);
}

}  // namespace
}  // namespace oss::test

// A finish report queued while the service is still looking for its box (no address known,
// discovery listening): the report fails when sent and is dropped, and the next report, once
// a box is selected, goes out as usual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugCapture.h"
#include "Fifo.h"
#include "NotifyFinishThread.h"
#include "SimBox.h"
#include "SimBoxReports.h"
#include "TestSupport.h"
#include "uDll.h"
#include "uOss.h"

namespace oss::test {
namespace {

TEST(ReportsUdpTest, AReportWithAnEmptyAddressFailsAndTheNextOneGoes) {
  TDebugCapture debug;
  const auto exceptionLines = [&] {
    std::vector<std::string> out;
    for (const std::string& l : debug.Lines())
      if (l.rfind("Notify corvel exception: ", 0) == 0) out.push_back(l);
    return out;
  };
  {
    TLibraryEnv env;  // nothing stored: the service starts discovery and knows no address
    TSimBox box(LoopbackIp());
    TSimReports& reports = TSimReports::Of(box);
    auto svc = TIntfRef<TCorvelSvc>::Adopt(TCorvelSvc::NewService());
    ASSERT_EQ(svc->Config().Addr(), "");

    svc->NotifyResultFinished("T", "no address", 1);
    ASSERT_TRUE(WaitUntil([&] { return !exceptionLines().empty(); }));
    // The message says why: the request object could not open the address-less URL.
    EXPECT_GT(exceptionLines()[0].size(), std::string("Notify corvel exception: ").size());

    ASSERT_TRUE(svc->SelectServerIp(box.Ip()));
    svc->NotifyResultFinished("T", "with address", 2);
    ASSERT_TRUE(reports.WaitForReports(1));
    EXPECT_EQ(reports.Received()[0].Request.Param("resultGuid"), "with address");
    EXPECT_EQ(exceptionLines().size(), 1u);
    svc.reset();
  }
}

}  // namespace
}  // namespace oss::test

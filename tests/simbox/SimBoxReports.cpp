// The simulated box's finish reports "task/finishPart" and "task/finishResult".
#include "SimBoxReports.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "SimBoxParts.h"

namespace oss::test {

// `Lock` guards the list and the answer; `Arrived` is signalled after each new report.
struct TSimReports::TState {
  mutable std::mutex Lock;
  mutable std::condition_variable Arrived;
  std::vector<TReport> Reports;
  TSimAnswer Answer = TSimAnswer::Ok(nullptr);
};

TSimReports::TSimReports(TSimBox& ABox) : FState(std::make_shared<TState>()) {
  // One handler serves both paths, so both kinds stand in one list by arrival and `IsPart` tells
  // them apart. It holds the state rather than `this`.
  const auto handler = [state = FState](const TSimRequest& ARequest) {
    TSimAnswer answer;
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      // Stamped under the lock, so the times never run backwards along the list. A report is
      // recorded before its answer leaves, so one held by `NeverAnswer` still counts.
      state->Reports.push_back(TReport{ARequest, TClock::now()});
      answer = state->Answer;
    }
    state->Arrived.notify_all();
    return answer;
  };
  ABox.Route("POST", "task/finishPart", handler);
  ABox.Route("POST", "task/finishResult", handler);
}

TSimReports& TSimReports::Of(const TSimBox& ABox) {
  TSimReports* reports = ABox.Part<TSimReports>();
  if (!reports) throw std::logic_error("simulated box without its finish reports");
  return *reports;
}

void TSimReports::SetAnswer(TSimAnswer AAnswer) {
  // Requests already handled keep the answer they copied.
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Answer = std::move(AAnswer);
}

void TSimReports::NeverAnswer() {
  // The box cuts a delay short when it stops.
  SetAnswer(TSimAnswer::Ok(nullptr).After(std::chrono::hours(24)));
}

std::vector<TSimReports::TReport> TSimReports::Received() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Reports;
}

bool TSimReports::WaitForReports(size_t ACount, std::chrono::milliseconds ATimeout) const {
  std::unique_lock<std::mutex> lock(FState->Lock);
  // Returns at once when enough reports are there already, and false on timeout. The count starts
  // again at `Clear`.
  return FState->Arrived.wait_for(lock, ATimeout,
                                  [&] { return FState->Reports.size() >= ACount; });
}

void TSimReports::Clear() {
  // Drops the reports only; the scripted answer stays.
  std::lock_guard<std::mutex> lock(FState->Lock);
  FState->Reports.clear();
}

void InstallReportRoutes(TSimBox& ABox) { ABox.AddPart(std::make_unique<TSimReports>(ABox)); }

}  // namespace oss::test

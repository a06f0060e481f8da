// The simulated box's finish reports, "task/finishPart" and "task/finishResult": each report
// is recorded with the time it arrived, and answered as the test scripts (a passing envelope
// by default; a delay, an error status, or no answer at all).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "SimBox.h"

namespace oss::test {

class TSimReports : public TSimPart {
 public:
  using TClock = std::chrono::steady_clock;

  // One report as the box received it.
  struct TReport {
    TSimRequest Request;
    TClock::time_point Arrived;
    bool IsPart() const { return TSimBox::NormalisePath(Request.Path) == "task/finishPart"; }
  };

  // Installs the routes on `ABox`. Made by the box itself; tests reach it through `Of`.
  explicit TSimReports(TSimBox& ABox);
  static TSimReports& Of(const TSimBox& ABox);

  // The answer to every report from now on.
  void SetAnswer(TSimAnswer AAnswer);
  // From now on every report is held unanswered until the box stops.
  void NeverAnswer();

  // Copies of the reports received, oldest first.
  std::vector<TReport> Received() const;
  // Waits until at least `ACount` reports have arrived, for at most `ATimeout`.
  bool WaitForReports(size_t ACount,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(5)) const;
  void Clear();

 private:
  struct TState;
  std::shared_ptr<TState> FState;  // shared with the routes, which may outlive this object
};

}  // namespace oss::test

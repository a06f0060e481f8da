// What the sample host says when its service has found no box: what was tried and what came of
// it, learnt through the interface alone (the address held and a probe of it, then a discovery
// run of the host's own), so that the user sees why instead of an empty answer.
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "CommandTable.h"

namespace osshost {

namespace {

// A text from the network as one line of stderr: control bytes become "?".
std::string OneLine(std::string AText) {
  for (char& c : AText)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = '?';
  return AText;
}

}  // namespace

std::unique_ptr<oss::TServerDict> ListenForBoxes(oss::IOssIntf& ASvc) {
  std::promise<std::unique_ptr<oss::TServerDict>> found;
  auto result = found.get_future();
  ASvc.StartDiscover(
      [&found](std::unique_ptr<oss::TServerDict> ADict) { found.set_value(std::move(ADict)); });
  auto dict = result.get();
  return dict ? std::move(dict) : std::make_unique<oss::TServerDict>();
}

void ReportNoBox(oss::IOssIntf& ASvc, std::chrono::seconds AWaited) {
  std::ostream& err = std::cerr;
  err << "osshost: no box located within " << AWaited.count() << " s" << std::endl;

  // While no box is confirmed, the address held is the stored one.
  const std::string held = ASvc.GetServerIp();
  if (held.empty()) {
    err << "osshost: no stored address" << std::endl;
  } else if (ASvc.CheckServer(held, kBoxApiPort)) {
    err << "osshost: stored address " << OneLine(held)
        << ": answers on port 8091 now, but the service did not confirm it; \"osshost select "
        << OneLine(held) << "\" tries it again" << std::endl;
  } else {
    err << "osshost: stored address " << OneLine(held) << ": " << kNoAnswerText << std::endl;
  }

  try {
    const auto heard = ListenForBoxes(ASvc);
    if (heard->empty()) err << kHeardNoBoxLine << std::endl;
    for (const auto& [ip, name] : *heard) {
      const bool answers = ASvc.CheckServer(ip, kBoxApiPort);
      err << "osshost: discovery heard " << ip << " \"" << OneLine(name) << "\": "
          << (answers ? "answers on port 8091; \"osshost select " + ip + "\" uses it"
                      : std::string(kNoAnswerText))
          << std::endl;
    }
  } catch (const std::exception& e) {
    err << "osshost: discovery cannot listen on UDP port 7777: " << e.what() << std::endl;
  }

  const char* debug = std::getenv("OSS_DEBUG_OUTPUT");
  if (!debug || !*debug)
    err << "osshost: OSS_DEBUG_OUTPUT=stderr shows each step the plug-in took" << std::endl;
}

}  // namespace osshost

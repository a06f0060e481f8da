// The sample host's usage text: every command with what it does, the exit statuses and the
// environment variables that the host and the plug-in read.
#include <map>
#include <string>

#include "Commands.h"

namespace osshost {

namespace {

// What each command does, in a few words, by command name.
const std::map<std::string, std::string>& CommandHelp() {
  // The table is built on the first call and shared by later ones. Its keys must match the command
  // names in Commands() exactly: Usage walks that table and only looks texts up here, so a key
  // that names no command never appears in the output. Should a key be listed twice, std::map
  // keeps the first entry and drops the other.
  static const std::map<std::string, std::string> help = {
      {"version", "the plug-in's version"},
      {"ip", "the box address the service holds, confirmed or not"},
      {"check", "whether IP accepts a TCP connection on PORT within 100 ms"},
      {"discover", "listen for boxes announcing themselves (about 6 s) and list them"},
      {"select", "use the box at IP: it must answer on port 8091 and hand out a token"},
      {"locate", "wait up to SECONDS (default 10) until the service has found its box"},
      {"org-code", "the box's organisation code"},
      {"service-version", "the version of the box's service"},
      {"download", "download a stored file by its identifier (default: into the download area)"},
      {"download-path", "download a stored file by its path on the box"},
      {"upload", "upload FILE (at most 200000000 bytes) into folder P; each --tag is one tag"},
      {"notify-uploaded", "tell the box the outcome of an upload"},
      {"ls", "list a folder of the box's file tree"},
      {"mkdir", "create a folder of the box's file tree"},
      {"rm", "delete a folder of the box's file tree, with everything in it"},
      {"tasks", "a page of the task list (SIZE and NUM of 0 or less: 10 and 1)"},
      {"tasks-ex", "a page of the task list, chosen and ordered"},
      {"search", "a page of the tasks that match TEXT"},
      {"load", "load a task and download its file, with the MD5 check"},
      {"task-move", "move a task to INDEX of the list (or by INDEX places)"},
      {"task-detail", "a task's details"},
      {"task-unload", "unload a task"},
      {"task-remove", "remove a task"},
      {"new-task", "create a task from a task file"},
      {"resolve", "report a task's results (a JSON array of result objects)"},
      {"finish-part", "queue a part's finish report, then wait MS (default 2000) for it to go"},
      {"finish-result", "queue a result's finish report, then wait MS (default 2000)"},
      {"rc-start", "open the remote-control channel"},
      {"rc-stop", "close the remote-control channel"},
      {"rc", "open the remote-control channel, print its lines for SECONDS, close it"},
  };
  return help;
}

}  // namespace

// Gives an empty string for a name without an entry, which Usage takes as the sign to print no
// help line. Comparing iterators from separate CommandHelp() calls is valid because each call
// returns the same static map.
std::string CommandHelpOf(const std::string& AName) {
  const auto it = CommandHelp().find(AName);
  return it == CommandHelp().end() ? std::string() : it->second;
}

// Needs no plug-in: main prints this text and exits with 0 before it parses a command or loads the
// library.
std::string Usage() {
  // Figures in these literals, such as the 10 s, are plain text; a change to the waiting code does
  // not reach them.
  std::string text =
      "usage: osshost [--new-service] COMMAND [ARGS]\n"
      "Runs one operation of the Corvel box plug-in and prints its outcome; result records\n"
      "print as one JSON line. Commands that talk to the box first wait until the service has\n"
      "found its box, at most 10 s, and say on stderr what was tried when it found none.\n"
      "  --new-service  use a new service from GetOssIntf instead of the registered one\n"
      "commands:\n";
  // A command takes up to two lines: "load" gives "  load UUID [--force]" and, indented by six
  // spaces, "load a task and download its file, with the MD5 check".
  for (const auto& [name, cmd] : Commands()) {
    text += "  " + cmd.Synopsis + "\n";
    // A command missing from the help map still shows its synopsis.
    if (const std::string help = CommandHelpOf(name); !help.empty())
      text += "      " + help + "\n";
  }
  // Status 2 can promise that nothing was loaded because main parses the command before it calls
  // LoadPlugin. An OSS_PLUGIN that is set but empty counts as unset there, so the default library
  // is used.
  text +=
      "exit status:\n"
      "  0  success (result code 0, true, a text that is not empty)\n"
      "  1  the operation failed: the printed result or stderr says why\n"
      "  2  a usage mistake (nothing was loaded or sent)\n"
      "environment:\n"
      "  OSS_PLUGIN             the plug-in to load (default: libcrvlclient next to osshost's\n"
      "                         libraries)\n"
      "  OSS_DOCUMENTS_DIR      shared data folder (stored box address, downloads)\n"
      "  OSS_REGISTRY_DIR       user settings folder (CorvelIP, RemoteControlIP)\n"
      "  OSS_REMOTE_CONTROL_IP  the remote-control host (default: the RemoteControlIP setting,\n"
      "                         else 192.168.1.100)\n"
      "  OSS_DEBUG_OUTPUT       the plug-in's debug lines: \"stderr\" or a file (default: syslog)\n"
      "  OSS_ARP_COMMAND        command that lists the ARP table (default: ip -4 neigh show)\n";
  return text;
}

}  // namespace osshost

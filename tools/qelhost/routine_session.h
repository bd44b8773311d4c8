// A session file played in the host's editor while `qelhost routine
// --session` calls a routine that edits (the action editor of qelacte):
// every step is queued into the editor's script with its line before the
// call, each one bracketed by call steps that print it when 63/6 reaches it
// (and, with --show, the text after it). At each end of a pass (63/4) the
// command dispatched is printed, each modal dialog asked since (its frame,
// title, message lines, buttons and the answer it took) and the routine
// context's message line when it changed.
//
// A session is not followed, and the command fails, when a set or close or
// an edit is refused, a modal frame runs with no answer queued for it, the
// editor asks for a command after the last one (it gets CANCEL, 3030, from
// the empty script: nothing is saved), or steps are left unused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "platform/host/host.h"
#include "tools/qelhost/session_file.h"

struct host_text;

namespace qelhost {

class RoutineSession {
 public:
  // `file` names the session in what is told; `base` is where its @FILE
  // values are read from.
  RoutineSession(qel::platform::Host& host, host_pool* pool, std::string file,
                 const std::filesystem::path& base, std::vector<SessionStep> steps, bool show);
  ~RoutineSession();
  RoutineSession(const RoutineSession&) = delete;
  RoutineSession& operator=(const RoutineSession&) = delete;

  // Queues every step into the editor's script; false with the reason
  // (the list of a @FILE value cannot be read) and nothing queued.
  bool queue(std::string& problem);

  // After the routine returned: what the last pass left, the text when the
  // editor closed (without --show), the steps left unused and the event
  // log. False when the session could not be followed, each reason told on
  // standard error with its line.
  bool finish();

 private:
  void before(std::size_t index, host_text* text);
  void after(std::size_t index, host_text* text);
  void pass_end();
  bool print_commands(const std::string& label);
  // The dialogs asked and the message line since they were last looked at.
  void catch_up();
  void take_text(host_text* text);
  void print_text(const char* caption) const;
  void problem(int line, const std::string& why);

  qel::platform::Host& host_;
  host_pool* pool_;
  const std::string file_;
  const std::filesystem::path base_;
  const std::vector<SessionStep> steps_;
  const bool show_;
  std::vector<bool> reached_;
  std::vector<int32_t> value_lists_;  // the lists of @FILE values
  host_text* text_ = nullptr;         // the text 63/6 was last given
  std::vector<std::string> lines_;    // its lines when last looked at
  bool have_text_ = false;
  uint64_t passes_ = 0;
  uint64_t events_seen_ = 0;
  uint64_t refused_edits_ = 0;
  std::string message_;
  bool ended_open_ = false;
  bool followed_ = true;
  // What the call steps reach this session through: null once it ended.
  std::shared_ptr<RoutineSession*> self_;
};

}  // namespace qelhost

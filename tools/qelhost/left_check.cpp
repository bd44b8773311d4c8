// What a command leaves live (left_check.h).
#include "tools/qelhost/left_check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/engine/component_engine.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/editor/editor.h"
#include "platform/host/lists/list_model.h"
#include "platform/host/modules/function_tables.h"
#include "platform/host/tasks/instance_locks.h"
#include "platform/kernel/connection.h"
#include "platform/store/catalog_services.h"
#include "platform/store/catalog_streams.h"
#include "platform/store/ds_reader.h"

namespace qelhost {
namespace {

// Both flags belong to the process, not to one host, so one setting covers every CommandHost and
// one leftover is remembered for all.
std::atomic<bool> g_check_left{false};
std::atomic<bool> g_left{false};

// The blocks the host keeps for itself until its end, live now: its
// lock-owner records, the modules' routine tables, and the session's debug
// context (made by a module's runtime, found by the session).
uint64_t kept_blocks(qel::platform::Host& host) {
  namespace p = qel::platform;
  std::vector<const void*> kept = host.part<p::HostLocks>().owner_records();
  for (const void* table : host.part<p::FunctionTables>().destinations()) kept.push_back(table);
  const auto* env = static_cast<const host_env_rec*>(host.main_session().env_record);
  if (env != nullptr && env->options != nullptr) kept.push_back(env->options->debug_ctx);
  // A block named by two sources must be subtracted once only. Counted twice, it would hide a
  // block that was really left: A, B, B has to give 2, not 3.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  uint64_t n = 0;
  // Only blocks the allocator counts as live are part of live_blocks(), so subtracting others
  // would make the result too low.
  for (const void* block : kept) n += block != nullptr && host.allocator().live(block) ? 1 : 0;
  return n;
}

}  // namespace

// left_text pairs two takes by index, so the order of the rows must be the same on each call.
std::vector<LiveCount> live_counts(qel::platform::Host& host) {
  namespace p = qel::platform;
  uint64_t windows = 0;
  // Editor windows are passed over here because they have a row of their own below.
  for (const p::WindowRow& w : host.part<p::DisplayManager>().windows()) windows += w.open && !w.editor ? 1 : 0;
  p::ComponentEngine& engine = host.part<p::ComponentEngine>();
  p::Editor& editor = host.part<p::Editor>();
  // The count is signed. A negative one is shown as 0 below, as the cast to unsigned would turn it
  // into a huge number.
  const int64_t objects = engine.classes().live_objects();
  return {
      {"host block", host.allocator().live_blocks() - kept_blocks(host)},
      {"pool", host.pools().pools_alive()},
      {"host list", static_cast<uint64_t>(host.part<p::HostLists>().list_count())},
      {"catalog handle", p::catalog_live_handles()},
      {"catalog entry handle", p::entry_live_handles()},
      {"line stream", p::stream_live_count()},
      {"member list", p::member_lists_live()},
      {"data-set handle", qel::store::ds_live_handles()},
      {"data-set binding", qel::store::ds_live_bindings()},
      {"kernel connection", qel::kernel::Kernel::get().live()},
      {"engine reference", engine.classes().live_refs()},
      {"engine object", objects > 0 ? static_cast<uint64_t>(objects) : 0},
      {"COM object", engine.com_objects().live()},
      {"display window", windows},
      {"editor window", editor.live_windows()},
      {"editor text", editor.live_texts()},
  };
}

std::string left_text(const std::vector<LiveCount>& before, const std::vector<LiveCount>& after) {
  std::string text;
  for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
    // Skipping what did not grow also keeps the unsigned subtraction from wrapping. From 5 to 7
    // gives 2, while from 5 to 3 tells nothing and does not offset another kind.
    if (after[i].count <= before[i].count) continue;
    const uint64_t n = after[i].count - before[i].count;
    if (!text.empty()) text += ", ";
    // The plural is a bare "s", so each name in live_counts must be one that takes it.
    text += std::to_string(n) + " " + after[i].what + (n == 1 ? "" : "s");
  }
  return text;
}

CommandHost::~CommandHost() {
  // This body runs before the base class is destroyed, so the host's parts can still be counted. A
  // host without a baseline has nothing to compare with and is passed over.
  if (!g_check_left.load() || !have_baseline_) return;
  const std::string left = left_text(baseline_, live_counts(*this));
  if (left.empty()) return;
  // Nothing sets this back, so a later host that leaves nothing does not clear it.
  g_left = true;
  // Flushed first so that the command's own output comes before this message when both streams go
  // to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "qelhost: left live at the end of the command: %s\n", left.c_str());
}

void CommandHost::take_baseline() {
  baseline_ = live_counts(*this);
  have_baseline_ = true;
}

// The flag is read when a host ends, so it has to be set before then.
void CommandHost::set_check_left(bool on) { g_check_left = on; }

// A host adds its finding in its destructor, so ask after the command's host is gone.
bool CommandHost::something_left() { return g_left.load(); }

}  // namespace qelhost

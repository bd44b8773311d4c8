// The build step's stand-in (source_build.h): source entries written through
// the catalog handles of catalog_services.cpp, listings through the line
// streams of catalog_streams.cpp.
#include "platform/store/source_build.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/editor/editor.h"
#include "platform/host/host.h"
#include "platform/host/modules/appendages.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_handles.h"
#include "platform/store/catalog_streams.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

namespace qel::platform {

// Answers a build call either with an answer queued beforehand or by writing a source entry to its
// catalog and a numbered listing to a stream. install_source_build registers a provider, and only
// when that provider runs is host_bld_op22 served. That service takes the oldest queued answer and
// calls build_source when there is none; in both cases it records the call with its answer. The
// queue is guarded by a mutex, so answers can be queued on one thread and taken on another.
void SourceBuild::queue_answer(int32_t answer) {
  std::lock_guard lock(mutex_);
  queued_.push_back(answer);
}

// The empty test and the removal share one lock, so two calls cannot take the same answer.
std::optional<int32_t> SourceBuild::take_answer() {
  std::lock_guard lock(mutex_);
  if (queued_.empty()) return std::nullopt;
  const int32_t answer = queued_.front();
  queued_.pop_front();
  return answer;
}

namespace {

namespace store = qel::store;
using namespace catalog_handles;

// 192, with a line saying why in the stream's open unit when there is one.
int32_t not_written(void* stream, const std::string& what, int32_t status) {
  // The result of this write is ignored: the answer is the same whether or not the message gets
  // out.
  stream_write_line(stream, "ERROR: " + what + " was not written: " + host_status_text(status) +
                                store::store_failure_suffix(status));
  return host_build_not_written;
}

// Writes the source entry and its listing; `source` says where the lines
// came from.
int32_t build_source(Host& host, void* stream, const name32* entry, const char* type,
                     const host_build_rec* build, const host_current_entry* current,
                     std::string* source) {
  if (build == nullptr || build->flags != host_build_flags)
    return not_written(stream, "The source entry",
                       store::store_fail(host_request_invalid, "",
                                         "the build record is missing or its flags are not 4"));
  CatalogHandle* c = catalogs().live(build->catalog);
  if (c == nullptr)
    return not_written(stream, "The source entry",
                       store::store_fail(host_request_invalid, "",
                                         "the build record's catalog handle is not open"));
  // A null entry takes the same refusal as an invalid name.
  const auto name = entry != nullptr ? counted_name(entry->name, sizeof entry->name, entry->length,
                                                    store::max_entry_name)
                                     : std::nullopt;
  const auto word = padded_name(type, 8, store::max_entry_type);
  if (!name || !word)
    return not_written(
        stream, "The source entry of " + c->object,
        store::store_fail(host_request_invalid, c->object,
                          "the entry needs a host name of 1-32 and a type of 1-8 characters"));
  const std::string what = c->object + "." + *name + "." + *word;
  std::vector<std::string> lines;
  // With a current entry the lines come from the editor's text; otherwise the stored entry's own
  // lines are read and written back.
  if (current != nullptr) {
    *source = "text";
    auto text = host.part<Editor>().text(current->text);
    if (!text)
      return not_written(stream, what,
                         store::store_fail(host_text_unknown, what, "the editor's text is gone"));
    lines = std::move(text->lines);
  } else {
    *source = "entry";
    int32_t s = catalog_made(*c, what);
    if (s == 0) s = c->catalog->read_lines(*name, *word, &lines);
    // An absent entry is no failure here: with no lines read, the check below answers
    // host_build_nothing.
    if (s != 0 && s != host_entry_absent) return not_written(stream, what, s);
  }
  // Tested before the open mode, so an empty source on a catalog open for input gets this answer
  // and no ERROR line. It also keeps an empty text from replacing a stored entry.
  if (lines.empty()) return host_build_nothing;
  if (c->mode == host_catalog_input)
    return not_written(
        stream, what,
        store::store_fail(host_member_read_only, what, "the catalog is open for input"));
  const int32_t fault = entry_fault("commit", c->name + "." + *name + "." + *word, what);
  // The description that keeping_description hands in is passed on with the new lines. A nonzero
  // status returns before the listing starts, so a listing is only begun for an entry whose write
  // succeeded.
  if (const int32_t s = write_in_one(*c, what, fault, [&](store::Catalog& cat) {
        return keeping_description(cat, *name, *word, [&](const std::string& description) {
          return cat.write_lines(*name, *word, description, lines);
        });
      }))
    return not_written(stream, what, s);
  // The listing is written whole or told as not written.
  bool listed = stream_write_line(stream, "NOTE: Source entry " + what + ":") == 0;
  char number[24];
  // The entry is already written here, so a failed line stops the listing and changes the answer,
  // but does not undo the entry.
  for (std::size_t i = 0; listed && i < lines.size(); ++i) {
    // Numbers start at 1 and are right-aligned to five places: index 6 gives four blanks, 7 and
    // two blanks. Longer numbers widen the column, and even 20 digits fit the buffer.
    std::snprintf(number, sizeof number, "%5zu  ", i + 1);
    listed = stream_write_line(stream, number + lines[i]) == 0;
  }
  listed = listed && stream_write_line(stream, "NOTE: " + std::to_string(lines.size()) +
                                                   (lines.size() == 1 ? " line" : " lines") +
                                                   " written to " + what + ".") == 0;
  return listed ? host_build_written : build_listing_not_written;
}

// (stream, entry, type[8], build record, current entry or null, flags,
// reserved): a queued answer, else the entry and its listing written.
int32_t host_bld_op22(void* stream, const name32* entry, const char* type, host_build_rec* build,
                      const host_current_entry* current, int32_t flags, int32_t reserved) {
  (void)flags, (void)reserved;
  // Without a running host there is nowhere to record the call, so it returns unrecorded.
  Host* host = Host::running();
  if (host == nullptr) return host_build_not_written;
  SourceBuild& part = host->part<SourceBuild>();
  BuildCall call;
  // The length is checked before the cast, since a negative one would become a huge size. A length
  // out of range only leaves the recorded name empty; build_source makes its own check.
  if (entry != nullptr && entry->length >= 1 &&
      static_cast<std::size_t>(entry->length) <= sizeof entry->name)
    call.entry = store::trim_trailing_blanks(
        std::string_view(entry->name, static_cast<std::size_t>(entry->length)));
  // The type may fill all 8 bytes without a null character, so the scan is bounded.
  if (type != nullptr)
    call.type = store::trim_trailing_blanks(std::string_view(type, strnlen(type, 8)));
  call.current = current != nullptr;
  // A queued answer bypasses build_source: the build record is not checked and no entry is
  // written.
  if (const auto queued = part.take_answer()) {
    stream_write_line(stream, "QELBLD: answer " + std::to_string(*queued) + " (queued)");
    call.answer = *queued;
  } else {
    call.answer = build_source(*host, stream, entry, type, build, current, &call.source);
  }
  // Copied out first, because call is moved from on the next line.
  const int32_t answer = call.answer;
  part.calls().add(std::move(call));
  return answer;
}

// The load of "QELBLD  " serves 108/22.
int32_t provide_source_build(Host& host, uint32_t) {
  host.serve<svc::host_bld_op22, &host_bld_op22>("store/source_build");
  return 0;
}

}  // namespace

void install_source_build(Host& host) {
  host.part<SourceBuild>();
  host.part<Appendages>().provide(source_build_id, &provide_source_build);
}

}  // namespace qel::platform

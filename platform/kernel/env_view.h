// An environment view's scratch mode and the settings of the working
// environment T.
//
// Between A237 and A238 a connection is in scratch mode: C31 makes the
// record of the environment viewed, and C31 and C26 make records for the
// environments it inherits that the connection does not know. Every such
// record is taken from the environment free chain (rsk_kernel_rec.env_free),
// else allocated, and linked through its word 0 onto the view chain
// (rskcon.view_first / view_last_link), which the caller hands back to the
// free chain before A238. A238 gives back the chains' links and the records'
// texts and blanks the records, which stay on the free chain for the next
// view; so views do not make the connection grow.
//
// C20 and C93 set T's DESC, OUTPATH, parents and PROPERTIES, which the next
// save writes into the environment's header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "platform/kernel/environments.h"

namespace qel::kernel {

class Connection;

class EnvView {
 public:
  explicit EnvView(Connection& conn) : conn_(conn) {}
  EnvView(const EnvView&) = delete;
  EnvView& operator=(const EnvView&) = delete;

  // A237 and A238: 0, or nonzero for a begin while a view is open or an end
  // without one.
  int32_t begin(const rsk_kernel_rec* kernel);
  int32_t end();
  bool active() const { return active_; }
  // A blank record for the view, linked onto the view chain; null when none
  // can be had.
  rsk_env* take_record();
  // What the scratch mode made so far.
  Environments::Made& made() { return made_; }
  // Whether the record is one the open view made (it then stands in
  // rskcon.temp_env for the working environment without being it).
  bool holds(const rsk_env* env) const;

  // A163: a libref owned by an environment, cleared when the connection ends.
  void keep_libref(std::string libref);
  const std::vector<std::string>& librefs() const { return librefs_; }
  // Clears the librefs kept (the connection is ending).
  void release();

 private:
  Connection& conn_;
  bool active_ = false;
  Environments::Made made_;
  std::vector<std::string> librefs_;
};

// The slots.
int32_t env_libref_register(rskcon* c, rsk_env* env, const counted_str* libref, int32_t mode);
int32_t env_scratch_begin(rskcon* c, void* save_area, int32_t, int32_t, void* pool,
                          rsk_kernel_rec* kernel, int32_t);
int32_t env_scratch_end(rskcon* c, void* save_area);
int32_t env_record_open(rskcon* c, rsk_env** where, const char* path, int32_t path_length,
                        const counted_str* libref, const char* name, int32_t name_length,
                        const counted_str* desc, const counted_str* out_path, int32_t);
int32_t env_inherit_set(rskcon* c, int32_t inherit_id);
int32_t env_record_close(rskcon* c, rsk_env* env);
int32_t env_set_info(rskcon* c, const counted_str* desc, const counted_str* out_path,
                     int32_t inherit_id);
int32_t entry_props_set(rskcon* c, void* properties, rsk_env* env, const char* word, int32_t length,
                        int32_t code, int32_t mode, SLIST* list);

}  // namespace qel::kernel

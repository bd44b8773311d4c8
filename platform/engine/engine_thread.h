// The engine thread object every environment of the engine leads to (engine
// record word 1, a zyt_engine_thread), and what the method stubs use of it
// around a call: enter and leave (operations 12 and 11), the text of a status
// record (13) freed through the environment's memory object (word 6) or its
// text service (word 13), trace records (14) with the appends of the
// environment's operation table (word 0, slots 5 to 7), and the call
// statistics of the invokers (word 15).
//
// Trace texts live in one buffer per thread, reused from one record to the
// next: a text stays valid until the next record is started on its thread.
// Status texts are the engine's blocks until the memory object frees them;
// the counts show that every text handed out was freed once.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "abi/zyt_engine.h"

namespace qel::platform {

class EngineThread {
 public:
  // Words 0 and 1 of the object: the engine's mark and the engine.
  EngineThread(uint64_t mark, void* engine);
  ~EngineThread();  // frees the status texts still out
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  zyt_engine_thread* object() { return &object_.abi; }
  // The call statistics of the invokers that run on the object (word 15).
  zyt_call_stats* stats() { return &stats_; }
  zyt_mem* memory() { return &memory_.abi; }
  // The environments' text service (word 13), which frees the same texts.
  zyt_text_service* text_service() { return &text_service_.abi; }
  // Puts the trace appends into slots 5 to 7 of an environment operation table.
  static void set_appends(void** table);

  // Knobs: enter answers 0 (no leave owed); trace starts answer `status`
  // (0: they start).
  void refuse_enter(bool refuse);
  void fail_trace_start(int32_t status);

  uint64_t enters() const;
  uint64_t leaves() const;
  uint64_t traces_started() const;
  uint64_t texts_made() const;   // status texts handed out
  uint64_t texts_freed() const;  // ... and freed through the memory object
  uint64_t bad_frees() const;    // frees of blocks that are not texts still out

  // What the operations do.
  uint8_t enter(zyt_ctx* env);
  void leave(zyt_ctx* env);
  const char16_t* status_text(const zyt_status_rec* status, int64_t* length);
  int32_t trace_start(zyt_trace_rec* rec, const char16_t* format, int64_t length,
                      const void* pointer);
  void free_block(const void* block);

 private:
  struct Object {
    zyt_engine_thread abi;
    EngineThread* owner;
  };
  struct Memory {
    zyt_mem abi;
    EngineThread* owner;
  };
  struct TextService {
    zyt_text_service abi;
    EngineThread* owner;
  };
  static EngineThread* owner_of(zyt_engine_thread* self);

  mutable std::mutex mutex_;
  bool refuse_enter_ = false;
  int32_t trace_start_status_ = 0;
  uint64_t enters_ = 0;
  uint64_t leaves_ = 0;
  uint64_t traces_started_ = 0;
  uint64_t texts_made_ = 0;
  uint64_t texts_freed_ = 0;
  uint64_t bad_frees_ = 0;
  std::unordered_set<const void*> texts_out_;
  zyt_call_stats stats_{};
  Object object_{};
  Memory memory_{};
  TextService text_service_{};
};

}  // namespace qel::platform

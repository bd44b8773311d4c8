// Character converters from UTF-16 to the session text (UTF-8): the factory of
// word 27 of the system-services object, whose converters modules open and
// release, and the host's own transcoder behind host_locale, which lives as
// long as the host. Both convert with operation 4 of abi/host_object.h's
// host_converter, never writing beyond the capacity they are given.
#pragma once

#include <atomic>
#include <cstdint>

#include "abi/host_object.h"

namespace qel::platform {

class Host;

// Results of a conversion besides 0.
inline constexpr int32_t host_convert_cut = 1;        // the text did not fit
inline constexpr int32_t host_convert_bad_input = 2;  // odd byte count, null text or output

// The conversion itself: `bytes` bytes of UTF-16 into at most `capacity`
// bytes of UTF-8, whole characters only, a NUL after the text when there is
// room; the length written goes to `out_length` when given. An unpaired
// surrogate becomes U+FFFD.
int32_t convert_utf16_to_session(const char16_t* text, int64_t bytes, char* out, int64_t capacity,
                                 int64_t* out_length);

class HostConverters {
 public:
  explicit HostConverters(Host& host);
  HostConverters(const HostConverters&) = delete;
  HostConverters& operator=(const HostConverters&) = delete;
  ~HostConverters();

  host_converter_factory* factory() { return &factory_.abi; }
  host_converter* transcoder() { return &transcoder_; }
  // Converters opened through the factory and not yet released.
  uint64_t live() const { return live_.load(); }

 private:
  static host_converter* open_op(host_converter_factory* self, int64_t encoding, int64_t, int64_t);
  static void release_op(host_converter* self);
  static int32_t convert_op(host_converter* self, const char16_t* text, int64_t bytes, char* out,
                            int64_t capacity, int64_t* out_length, int64_t reserved);

  Host& host_;
  struct Factory {
    host_converter_factory abi;
    HostConverters* owner;
  } factory_{};
  struct Opened {
    host_converter abi;
    HostConverters* owner;
  };
  host_converter transcoder_{};
  std::atomic<uint64_t> live_{0};
};

// Makes the converters and puts the factory into word 27 of the
// system-services object and the transcoder into host_locale.
void install_host_converters(Host& host);

}  // namespace qel::platform

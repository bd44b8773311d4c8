// The built slots of appendages A and C: thin functions that unpack their
// arguments and call the connection's mechanisms, each behind the kernel's
// slot wrapper.
#include "platform/kernel/slots.h"

#include <string>

#include "abi/host_services.h"
#include "abi/mcn_image.h"
#include "platform/host/host.h"
#include "platform/host/modules/appendages.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/slot.h"

namespace qel::kernel {
namespace {

void log_line(const std::string& line) {
  if (platform::Host* host = platform::Host::running()) host->log().write(line);
}

// The kernel shares the counterparty and mitigation tables with appendage B,
// through the support library it carries: that copy works for the host the
// kernel serves, unless the program attached it to a host itself.
void attach_support_library(platform::Host& host) {
  if (mcn_attached_host() == nullptr) mcn_attach_host(host.object());
}

// A2: a new connection, stored through `out`. a, b and c are only logged.
int32_t engine_init(rskcon** out, int32_t a, void* b, void* c) {
  if (out == nullptr) return 1;
  platform::Host* host = platform::Host::running();
  if (host == nullptr) return 1;
  attach_support_library(*host);
  std::string why;
  Connection* conn = Kernel::get().open(*host, &why);
  if (conn == nullptr) {
    log_line("kernel: no engine connection: " + why);
    return 1;
  }
  log_line("kernel: " + Kernel::name_of(conn->record()) + " started (" + std::to_string(a) + ", " +
           render_pointer(b) + ", " + render_pointer(c) + ")");
  *out = conn->record();
  return 0;
}

// A10: ends a connection; a record that is no live connection is left alone.
int32_t engine_term(rskcon* c) {
  const std::string name = Kernel::name_of(c);
  if (!Kernel::get().close(c)) {
    log_line("kernel: end of a connection that is not live ignored");
    return 1;
  }
  const uint64_t leaked = Kernel::get().last_leak();
  if (leaked != 0)
    log_line("kernel: " + name + " ended with " + std::to_string(leaked) + " blocks live");
  return 0;
}

// The slots the kernel answers without doing anything.
int32_t op61(rskcon*, int32_t) { return 0; }
int32_t op89(rskcon*) { return 0; }
int32_t op90(rskcon*) { return 0; }

// The highest slot number of each vector.
constexpr unsigned kLastA = 355;
constexpr unsigned kLastC = 121;

const KernelBlock<kLastA>& block_a() {
  static const auto block = kernel_block<381, kLastA>(slot<svc::appa_engine_init, &engine_init>{},
                                                      slot<svc::appa_engine_term, &engine_term>{},
                                                      slot<svc::appa_op61, &op61>{});
  return block;
}

const KernelBlock<kLastC>& block_c() {
  static const auto block =
      kernel_block<383, kLastC>(slot<svc::appc_op89, &op89>{}, slot<svc::appc_op90, &op90>{});
  return block;
}

int32_t provide(platform::Host& host, uint32_t id) {
  const void* block = id == appendage_a_id ? static_cast<const void*>(block_a().words())
                                           : static_cast<const void*>(block_c().words());
  return host.part<platform::Appendages>().register_block(id, block, nullptr, nullptr);
}

// Ends the connections of a host that goes: they hold it.
class HostConnections {
 public:
  explicit HostConnections(platform::Host& host) : host_(host) {}
  ~HostConnections() {
    Kernel::get().close_all(host_);
    if (mcn_attached_host() == host_.object()) mcn_attach_host(nullptr);
  }

 private:
  platform::Host& host_;
};

}  // namespace

void install_kernel(platform::Host& host) {
  host.part<HostConnections>();
  auto& appendages = host.part<platform::Appendages>();
  appendages.provide(appendage_a_id, &provide);
  appendages.provide(appendage_c_id, &provide);
}

}  // namespace qel::kernel

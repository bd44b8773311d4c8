/* Host service stubs, one per row of host_services.def.
 *
 * A stub reads the module's host object, sets byte V of its vector-used array
 * and jumps to slot S of vector V. It touches only scratch registers that carry
 * no arguments (r10 and r11 on x86-64; x9, x16 and x17 on AArch64), so fixed,
 * variadic and floating-point arguments reach the service as the caller passed
 * them, and the service returns straight to the caller. */
#include "abi/host_layout.h"

#if defined(__x86_64__)

#define STUB(v, s, name)                            \
  .section .text.name, "ax", @progbits;             \
  .globl name;                                      \
  .hidden name;                                     \
  .type name, @function;                            \
  .p2align 4;                                       \
name:                                               \
  movq mcn_host_object(%rip), %r11;                 \
  movq HOST_OFF_VECTOR_USED(%r11), %r10;            \
  movb $1, (v)(%r10);                               \
  movq HOST_OFF_VECTORS(%r11), %r11;                \
  movq ((v) * 8)(%r11), %r11;                       \
  jmp *((s) * 8)(%r11);                             \
  .size name, . - name

#elif defined(__aarch64__)

#define STUB(v, s, name)                            \
  .section .text.name, "ax", %progbits;             \
  .globl name;                                      \
  .hidden name;                                     \
  .type name, %function;                            \
  .p2align 4;                                       \
name:                                               \
  adrp x16, mcn_host_object;                        \
  ldr x16, [x16, :lo12:mcn_host_object];            \
  ldr x17, [x16, #HOST_OFF_VECTOR_USED];            \
  mov w9, #1;                                       \
  strb w9, [x17, #(v)];                             \
  ldr x16, [x16, #HOST_OFF_VECTORS];                \
  ldr x16, [x16, #((v) * 8)];                       \
  ldr x16, [x16, #((s) * 8)];                       \
  br x16;                                           \
  .size name, . - name

#else
#error "host service stubs are written for x86-64 and AArch64"
#endif

#define HOST_SERVICE(v, s, name) STUB(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params, fail) STUB(v, s, name)
#include "abi/service_table.def"

  .section .note.GNU-stack, "", %progbits

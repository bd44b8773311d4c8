/* Byte offsets of the host object fields that the modules read.
 *
 * Plain defines, so that the assembly service stubs and the C++ records share
 * one set of numbers; abi/host_object.h checks every one with static_assert. */
#ifndef QEL_ABI_HOST_LAYOUT_H
#define QEL_ABI_HOST_LAYOUT_H

#define HOST_OFF_VECTORS 0x00           /* table of service vectors */
#define HOST_OFF_VECTOR_USED 0x08       /* one byte per vector number */
#define HOST_OFF_SESSION 0x20           /* main session record */
#define HOST_OFF_ALLOC 0x28             /* host allocator object */
#define HOST_OFF_UPCASE_TABLE 0x30      /* 256-byte upper-case table */
#define HOST_OFF_CTYPE_TABLE 0x38       /* character-class table */
#define HOST_OFF_MISSING_VALUE 0x48     /* record holding the missing double */
#define HOST_OFF_DBCS_FLAG 0x68         /* record holding the double-byte word, or null */
#define HOST_OFF_GLOBAL_CTX 0x70        /* registry of named objects and its allocator */
#define HOST_OFF_LOCALE 0x108           /* encoding record */
#define HOST_OFF_THREAD_SESSION 0x1c0   /* calling thread's session cell, or null */
#define HOST_OFF_LOCK_OWNER_FREE 0x240  /* free list of lock-owner records */
#define HOST_OFF_SYS 0x290              /* system-services object */
#define HOST_OBJECT_SIZE 0x298

/* Vector numbers run from 0 to 392 (appendages A, B and C are 381 to 383;
 * 392 is the host's own). */
#define HOST_VECTOR_COUNT 393

#endif

// QUILL_REALIGNS_STACK: a function that aligns the stack to 16 bytes for all it calls, kept
// out of line for it. On 32-bit x86, Windows promises a 4-byte alignment only (in a thread's
// first frame, in a window procedure), while the compiler keeps 16-byte SSE values on the
// stack where it may use SSE (the CRC-32's carry-less multiply), trusting a 16-byte alignment:
// an aligned access to such a value then faults. Thread entry points and the way into SSE
// code carry it. Elsewhere it is empty.
#pragma once

#if defined(__i386__)
#define QUILL_REALIGNS_STACK __attribute__((force_align_arg_pointer, noinline))
#else
#define QUILL_REALIGNS_STACK
#endif

#ifndef KIV_STDCALL_PROBE_H
#define KIV_STDCALL_PROBE_H

/* Calls `fn` with `bytes` bytes copied from `args` as its stack arguments
 * (first argument at the lowest address). Returns what the function left in
 * EAX (its int or pointer result) and stores in *popped how many argument
 * bytes the function removed from the stack itself. */
int __cdecl kiv_probe_call(void* fn, const void* args, unsigned bytes, int* popped);

#endif

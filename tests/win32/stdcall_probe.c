/*
 * Calls a function with a given block of argument bytes and reports how many
 * bytes the function removed from the stack on its return. For a stdcall
 * function that is exactly the size of its arguments; a cdecl function
 * removes none. The caller's stack is restored either way, so a wrong
 * convention shows up as a number instead of a crash.
 */
#include "stdcall_probe.h"

#if !defined(__i386__)
#error "the probe is written for 32-bit x86"
#endif

/* int __cdecl kiv_probe_call(void *fn, const void *args, unsigned bytes, int *popped) */
__asm__(
    ".text\n"
    ".globl _kiv_probe_call\n"
    ".def _kiv_probe_call; .scl 2; .type 32; .endef\n"
    "_kiv_probe_call:\n"
    "    pushl %ebp\n"
    "    movl  %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebx\n"
    "    movl  16(%ebp), %ecx\n" /* bytes */
    "    subl  %ecx, %esp\n"
    "    movl  %esp, %edi\n"
    "    movl  12(%ebp), %esi\n" /* args */
    "    cld\n"
    "    rep movsb\n"
    "    movl  %esp, %ebx\n" /* stack pointer with the arguments in place */
    "    call  *8(%ebp)\n"
    "    movl  %esp, %ecx\n"
    "    subl  %ebx, %ecx\n" /* bytes the callee popped */
    "    movl  20(%ebp), %edx\n"
    "    movl  %ecx, (%edx)\n"
    "    leal  -12(%ebp), %esp\n"
    "    popl  %ebx\n"
    "    popl  %edi\n"
    "    popl  %esi\n"
    "    popl  %ebp\n"
    "    ret\n");

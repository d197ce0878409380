/* Entry stubs of the OpenSSL functions the daemon calls (OpenSSLOnDemand.def): each jumps
   through its slot; until the libraries are loaded a slot holds a stub that loads them
   (trelk_openssl_load, OpenSSLOnDemand.cpp), then jumps again. The stubs are hidden: the
   libraries, once loaded, bind to each other, never to them. x86-64, System V. */

    .text

/* Saves the argument registers (integer, vector, and %rax, the vector count of a variadic
   call), loads the libraries, restores them. Entered by a call from a slot's first stub, so
   the stack is 16-byte aligned here plus 8. */
    .p2align 4
    .type trelk_openssl_first_call, @function
trelk_openssl_first_call:
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $136, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    call trelk_openssl_load
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $136, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    ret
    .size trelk_openssl_first_call, .-trelk_openssl_first_call

/* The slots, alone in their page: the loader makes it read-only once they are filled. */
    .section .trelk_openssl_slots, "aw"
    .p2align 12
    .globl trelk_openssl_slots
    .hidden trelk_openssl_slots
trelk_openssl_slots:
    .text

    .macro TRELK_STUB name, index
    .text
    .p2align 4
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    jmpq *trelk_openssl_slots+8*\index(%rip)
    .size \name, .-\name
.Lfirst_\index:
    call trelk_openssl_first_call
    jmpq *trelk_openssl_slots+8*\index(%rip)
    .section .trelk_openssl_slots, "aw"
    .quad .Lfirst_\index
    .text
    .endm

#define TRELK_OPENSSL_ON_DEMAND(name) TRELK_STUB name, __COUNTER__
#include "OpenSSLOnDemand.def"

    .section .trelk_openssl_slots, "aw"
    .p2align 12
    .text

    .section .note.GNU-stack, "", @progbits

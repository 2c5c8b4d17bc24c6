/* The native switch between the guest's 32-bit code and the platform's 64-bit code (native.cpp
 * sets it up). x86-64, AT&T syntax.
 *
 * Guest to platform: a thunk (32-bit code in the arena)
 *     mov $index,%eax ; lcall *enter_far ; ret $argbytes
 * far-calls a 64-bit trampoline in the arena's transition page (a far call carries a 32-bit
 * offset, and this code lies above 4 GiB), which jumps to vantor_switch_enter. On the guest
 * stack then: [esp] the far return EIP, [esp+4] its CS, [esp+8] the guest caller's return
 * address, [esp+12] the arguments.
 *
 * Platform to guest: vantor_switch_call builds a stdcall frame below the thread's guest stack
 * pointer with a return address to a 32-bit stub (ljmp *return_far), and enters the guest
 * function with lretl; the stub lands in vantor_switch_return.
 *
 * Per thread (TLS, reached through %fs, which the far transfers leave alone):
 *   vantor_host_rsp   the host stack the next entry from guest code runs on: just below the
 *                     frame of the innermost vantor_switch_call;
 *   vantor_guest_esp  the guest stack pointer below which the next call into guest code builds
 *                     its frame: the stack's top, or the guest's esp at the innermost entry;
 *   vantor_last_eip, vantor_last_esp   where the guest last called the platform.
 * Both calls keep the enclosing values on the host stack, so guest -> platform -> guest ...
 * nests to any depth. */

        .text

/* Stores \value (a 32-bit register) in the TLS variable \var, through \scratch (64-bit). */
        .macro  tls_store32 var, value, scratch
        movq    \var@gottpoff(%rip), \scratch
        movl    \value, %fs:(\scratch)
        .endm

        .macro  tls_load32 var, dest, scratch
        movq    \var@gottpoff(%rip), \scratch
        movl    %fs:(\scratch), \dest
        .endm

/* Entered in 64-bit mode from a thunk's far call, index in eax. The upper halves of the
 * registers are undefined after 32-bit code: every use of a guest value is zero-extended. */
        .globl  vantor_switch_enter
        .hidden vantor_switch_enter
        .type   vantor_switch_enter, @function
vantor_switch_enter:
        movl    %esp, %r10d                     /* guest esp, at the far frame */
        movq    vantor_host_rsp@gottpoff(%rip), %r11
        movq    %fs:(%r11), %rsp
        pushq   %r10
        pushq   %rsi                            /* esi and edi: callee-saved for the guest, */
        pushq   %rdi                            /* argument registers for the platform */
        tls_load32 vantor_guest_esp, %ecx, %r11
        pushq   %rcx                            /* the enclosing guest esp */
        movl    %r10d, %fs:(%r11)
        movl    8(%r10), %ecx
        tls_store32 vantor_last_eip, %ecx, %r11
        leal    8(%r10), %ecx
        tls_store32 vantor_last_esp, %ecx, %r11
        cld
        movl    %eax, %edi                      /* the thunk's index */
        leaq    12(%r10), %rsi                  /* the guest's argument words */
        call    vantor_switch_thunk
        movq    %rax, %rdx
        shrq    $32, %rdx                       /* the result in edx:eax */
        popq    %rcx
        tls_store32 vantor_guest_esp, %ecx, %r11
        popq    %rdi
        popq    %rsi
        movzwl  vantor_ds32(%rip), %ecx         /* 32-bit code needs usable data segments */
        movw    %cx, %ds
        movw    %cx, %es
        popq    %rsp                            /* back on the guest stack, at the far frame */
        lretl                                   /* pops EIP and CS (32-bit operands) */
        .size   vantor_switch_enter, .-vantor_switch_enter

/* uint64_t vantor_switch_call(uint32_t fn, const uint32_t* args, uint32_t count)
 * Calls the guest function at fn with count argument words; returns its edx:eax. */
        .globl  vantor_switch_call
        .hidden vantor_switch_call
        .type   vantor_switch_call, @function
vantor_switch_call:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        movq    vantor_host_rsp@gottpoff(%rip), %r11
        pushq   %fs:(%r11)                      /* the enclosing host stack */
        tls_load32 vantor_guest_esp, %eax, %r10
        pushq   %rax                            /* the enclosing guest esp */
        subq    $8, %rsp                        /* entries run on a 16-byte aligned stack */
        movq    %rsp, %fs:(%r11)
        /* The arguments, 16-byte aligned as the i386 ABI has them, below the guest esp. */
        leal    (,%rdx,4), %ecx
        subl    %ecx, %eax
        andl    $-16, %eax
        xorl    %ecx, %ecx
1:      cmpl    %edx, %ecx
        jae     2f
        movl    (%rsi,%rcx,4), %r8d
        movl    %r8d, (%rax,%rcx,4)
        incl    %ecx
        jmp     1b
2:      subl    $4, %eax
        movl    vantor_return_stub(%rip), %r8d
        movl    %r8d, (%rax)                    /* return address: the stub back to 64-bit code */
        movl    %edi, -8(%rax)                  /* far frame: EIP = fn */
        movzwl  vantor_cs32(%rip), %r8d
        movl    %r8d, -4(%rax)                  /* and CS = the 32-bit code selector */
        movzwl  vantor_ds32(%rip), %r8d
        movw    %r8w, %ds
        movw    %r8w, %es
        leaq    -8(%rax), %rsp
        lretl
        .size   vantor_switch_call, .-vantor_switch_call

/* Back from a guest function entered by vantor_switch_call: reached from the 32-bit return
 * stub through the trampoline, the result in edx:eax. */
        .globl  vantor_switch_return
        .hidden vantor_switch_return
        .type   vantor_switch_return, @function
vantor_switch_return:
        movq    vantor_host_rsp@gottpoff(%rip), %r11
        movq    %fs:(%r11), %rsp
        addq    $8, %rsp
        popq    %rcx
        tls_store32 vantor_guest_esp, %ecx, %r10
        popq    %fs:(%r11)
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        shlq    $32, %rdx
        movl    %eax, %eax
        orq     %rdx, %rax
        cld
        ret
        .size   vantor_switch_return, .-vantor_switch_return

        .section .note.GNU-stack,"",@progbits

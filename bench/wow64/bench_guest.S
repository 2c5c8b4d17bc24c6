/* 32-bit guest code for bench_thunks, copied into the arena's executable pages. stdcall. */
        .section .rodata.guest, "a"
        .code32
        .globl  bench_guest_begin, call_thunk_n_times, return_at_once, bench_guest_end
bench_guest_begin:

/* uint32_t call_thunk_n_times(uint32_t thunk, uint32_t n): calls thunk(i) n times. */
call_thunk_n_times:
        pushl   %ebx
        pushl   %esi
        movl    12(%esp), %esi
        movl    16(%esp), %ebx
1:      testl   %ebx, %ebx
        jz      2f
        pushl   %ebx
        call    *%esi
        decl    %ebx
        jmp     1b
2:      popl    %esi
        popl    %ebx
        ret     $8

/* uint32_t return_at_once(uint32_t x): x. */
return_at_once:
        movl    4(%esp), %eax
        ret     $4

bench_guest_end:
        .code64
        .section .note.GNU-stack,"",@progbits

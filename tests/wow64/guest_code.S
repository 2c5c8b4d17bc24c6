/* 32-bit guest code for the wow64 tests. It is assembled into the test program as bytes
 * (.code32 in a data section) and copied into the arena's executable pages (guest.cpp), so it
 * is position-independent and reaches the platform only through thunk addresses it is given.
 * Every function is stdcall. */

/* The record relay reads and writes (RELAYRECORD in test_guestcpu.cpp). */
        .set    R_THUNK, 0
        .set    R_COUNT, 4
        .set    R_WORDS, 8
        .set    R_ESP_BEFORE, 40
        .set    R_ESP_AFTER, 44
        .set    R_EAX, 48
        .set    R_EDX, 52
        .set    R_EBX, 56
        .set    R_ESI, 60
        .set    R_EDI, 64

/* The record x87_math reads and writes (X87RECORD in test_guestcpu.cpp). */
        .set    X_A, 0
        .set    X_B, 8
        .set    X_SQRT_A, 16
        .set    X_QUOTIENT, 24
        .set    X_QUOTIENT_24, 32
        .set    X_ROUNDED_A, 40
        .set    X_ROUNDED_B, 44
        .set    X_SINE_A, 48
        .set    X_CONTROL, 56
        .set    X_CONTROL_24, 58

        .section .rodata.guest, "a"
        .code32
        .globl  guest_code_begin
guest_code_begin:

/* uint32_t relay(RELAYRECORD* r): calls r->thunk with the r->count words of r->words as its
 * arguments, with ebx, esi and edi holding known values and r in ebp, all four of which the
 * call must keep; records esp before the arguments were pushed and after the call, and eax,
 * edx, ebx, esi, edi after it. Returns eax. */
        .globl  relay, relay_returned
relay:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %ebp
        movl    %esp, R_ESP_BEFORE(%ebp)
        movl    R_COUNT(%ebp), %ecx
1:      jecxz   2f
        pushl   R_WORDS-4(%ebp,%ecx,4)
        decl    %ecx
        jmp     1b
2:      movl    $0xB0B0B0B0, %ebx
        movl    $0x51515151, %esi
        movl    $0xD1D1D1D1, %edi
        call    *R_THUNK(%ebp)
relay_returned:
        movl    %esp, R_ESP_AFTER(%ebp)
        movl    %eax, R_EAX(%ebp)
        movl    %edx, R_EDX(%ebp)
        movl    %ebx, R_EBX(%ebp)
        movl    %esi, R_ESI(%ebp)
        movl    %edi, R_EDI(%ebp)
        movl    R_ESP_BEFORE(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret     $4

/* uint32_t descend(uint32_t thunk, uint32_t n): thunk(n) * 10 + n, where the thunk may call
 * descend again; 0xBAD when ebx and esi (n and its complement) did not survive the call. */
        .globl  descend
descend:
        pushl   %ebx
        pushl   %esi
        movl    16(%esp), %ebx
        movl    %ebx, %esi
        notl    %esi
        pushl   %ebx
        call    *16(%esp)
        cmpl    16(%esp), %ebx
        jne     1f
        notl    %esi
        cmpl    %esi, %ebx
        jne     1f
        imull   $10, %eax, %eax
        addl    %ebx, %eax
        jmp     2f
1:      movl    $0xBAD, %eax
2:      popl    %esi
        popl    %ebx
        ret     $8

/* uint32_t entry_esp(uint32_t unused): esp on entry, where the return address lies. */
        .globl  entry_esp
entry_esp:
        movl    %esp, %eax
        ret     $4

/* void x87_math(X87RECORD* x): from a and b, sqrt(a), a / b, a / b at 24-bit precision
 * rounding toward zero (control word 0x0C7F), a and b rounded to integers (to nearest even)
 * and sin(a); the caller's control word is kept. */
        .globl  x87_math
x87_math:
        movl    4(%esp), %eax
        fldl    X_A(%eax)
        fsqrt
        fstpl   X_SQRT_A(%eax)
        fldl    X_A(%eax)
        fdivl   X_B(%eax)
        fstpl   X_QUOTIENT(%eax)
        fnstcw  X_CONTROL(%eax)
        movw    $0x0C7F, X_CONTROL_24(%eax)
        fldcw   X_CONTROL_24(%eax)
        fldl    X_A(%eax)
        fdivl   X_B(%eax)
        fstpl   X_QUOTIENT_24(%eax)
        fldcw   X_CONTROL(%eax)
        fldl    X_A(%eax)
        fistpl  X_ROUNDED_A(%eax)
        fldl    X_B(%eax)
        fistpl  X_ROUNDED_B(%eax)
        fldl    X_A(%eax)
        fsin
        fstpl   X_SINE_A(%eax)
        ret     $4

/* uint32_t count_calls(uint32_t thunk, uint32_t n): the sum of thunk(i) for i from n - 1 down
 * to 0, kept in ebx across the calls. */
        .globl  count_calls
count_calls:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%esp), %edi
        movl    20(%esp), %esi
        xorl    %ebx, %ebx
1:      testl   %esi, %esi
        jz      2f
        decl    %esi
        pushl   %esi
        call    *%edi
        addl    %eax, %ebx
        jmp     1b
2:      movl    %ebx, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        ret     $8

/* uint32_t wait_and_read(uint32_t* flag, uint32_t** where): spins until *flag is not 0, then
 * returns **where, without calling the platform meanwhile. */
        .globl  wait_and_read
wait_and_read:
        movl    4(%esp), %eax
1:      cmpl    $0, (%eax)
        je      1b
        movl    8(%esp), %eax
        movl    (%eax), %eax
        movl    (%eax), %eax
        ret     $8

/* void add_by_lock_inc(uint32_t* counter, uint32_t n): adds n to *counter, one lock incl at a
 * time. */
        .globl  add_by_lock_inc
add_by_lock_inc:
        movl    4(%esp), %eax
        movl    8(%esp), %ecx
        jecxz   2f
1:      lock incl (%eax)
        decl    %ecx
        jnz     1b
2:      ret     $8

/* uint32_t add_by_lock_xadd(uint32_t* counter, uint32_t n): adds n to *counter, one lock xadd
 * of 1 at a time; returns how often the value xadd gave back was not above the one before
 * (never, when the additions are atomic). */
        .globl  add_by_lock_xadd
add_by_lock_xadd:
        pushl   %ebx
        pushl   %esi
        movl    12(%esp), %eax
        movl    16(%esp), %ecx
        xorl    %esi, %esi
        movl    $-1, %ebx
        jecxz   3f
1:      movl    $1, %edx
        lock xaddl %edx, (%eax)
        cmpl    %ebx, %edx
        ja      2f
        cmpl    $-1, %ebx
        je      2f
        incl    %esi
2:      movl    %edx, %ebx
        decl    %ecx
        jnz     1b
3:      movl    %esi, %eax
        popl    %esi
        popl    %ebx
        ret     $8

/* void add_then_raise(uint32_t* counter, uint32_t n, uint32_t* flag): add_by_lock_inc, then
 * sets *flag to 1. */
        .globl  add_then_raise
add_then_raise:
        pushl   8(%esp)                 /* n */
        pushl   8(%esp)                 /* counter */
        call    add_by_lock_inc
        movl    12(%esp), %eax
        movl    $1, (%eax)
        ret     $12

/* Faults, each at its _at label. */

/* uint32_t fault_read(uint32_t address) */
        .globl  fault_read, fault_read_at
fault_read:
        movl    4(%esp), %eax
fault_read_at:
        movl    (%eax), %eax
        ret     $4

/* void fault_write(uint32_t address) */
        .globl  fault_write, fault_write_at
fault_write:
        movl    4(%esp), %eax
fault_write_at:
        movl    %eax, (%eax)
        ret     $4

/* uint32_t fault_after_work(uint32_t address): reads address after a push and other work
 * in the same straight run of code. */
        .globl  fault_after_work, fault_after_work_at
fault_after_work:
        pushl   %ebx
        movl    8(%esp), %ebx
        incl    %ecx
        leal    4(%ebx), %edx
        movl    %edx, %eax
fault_after_work_at:
        movl    -4(%eax), %eax
        popl    %ebx
        ret     $4

/* void fault_x87(uint32_t address): loads a double from address onto a non-empty x87 stack. */
        .globl  fault_x87, fault_x87_at
fault_x87:
        movl    4(%esp), %eax
        fld1
fault_x87_at:
        fldl    (%eax)
        fstp    %st(0)
        fstp    %st(0)
        ret     $4

/* void fault_invalid(uint32_t unused) */
        .globl  fault_invalid, fault_invalid_at
fault_invalid:
        nop
fault_invalid_at:
        ud2

/* uint32_t fault_divide(uint32_t dividend): dividend / 0 */
        .globl  fault_divide, fault_divide_at
fault_divide:
        xorl    %edx, %edx
        xorl    %ecx, %ecx
        movl    4(%esp), %eax
fault_divide_at:
        divl    %ecx
        ret     $4

/* void fault_jump(uint32_t address): jumps there. */
        .globl  fault_jump
fault_jump:
        jmp     *4(%esp)

        .globl  guest_code_end
guest_code_end:
        .code64

        .section .note.GNU-stack,"",@progbits

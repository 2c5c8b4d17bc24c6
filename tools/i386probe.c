// An i386 program that only exits with status 0: whether it starts tells whether this machine
// runs i386 programs natively. The 64-bit build makes it without any C library (BARE), so that
// it needs no i386 package.
#ifdef BARE
void _start(void) {
    __asm__ volatile("movl $1, %eax\n\txorl %ebx, %ebx\n\tint $0x80");
}
#else
int main(void) {
    return 0;
}
#endif

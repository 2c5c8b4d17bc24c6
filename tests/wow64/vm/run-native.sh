#!/bin/sh
# Runs the wow64 tests and the thunk benchmark with the native switch on a stock kernel booted
# under QEMU's software emulation: the way to run the native switch on a machine that offers no
# 32-bit code segment to a 64-bit process. The timings it prints are the emulator's.
# Needs qemu-system-x86 and cpio, and a kernel with IA32 emulation, e.g. Debian's:
#   apt-get download linux-image-6.1.0-58-amd64 && dpkg-deb -x linux-image-6.1.0-58-amd64_*.deb kernel
# Usage: tests/wow64/vm/run-native.sh BUILD VMLINUZ   (BUILD: where tests/wow64 was built)
# Exit status 0 when every case passed.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
kernel=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/proc" "$root/dev" "$root/t"
cp "$build/test_wow64" "$build/bench/bench_thunks" "$root/t/"
# The programs' shared libraries and loader, at their own paths.
for lib in $( (ldd "$build/test_wow64"; ldd "$build/bench/bench_thunks") | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
gcc -static -O2 -o "$root/init" "$here/init.c"
(cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1 > "$work/initrd.gz")
# smap=off: QEMU 7.2 makes user-mode far returns supervisor accesses with SMAP on.
timeout 300 qemu-system-x86_64 -accel tcg,thread=multi -cpu max,smap=off -smp 2 -m 1536 -nographic \
  -no-reboot -kernel "$kernel" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1 loglevel=3" \
  | tee "$work/log" | sed -n '/=== kernel/,$p' | grep -v '^\s*$'
grep -q 'Status: SUCCESS' "$work/log" && ! grep -q '=== exit status [1-9]\|killed by signal' "$work/log"

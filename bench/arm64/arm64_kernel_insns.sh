#!/bin/sh
# Instructions per call of each kernel on the portable and the NEON path,
# counted under qemu-aarch64 (the Cortex-A53 of the arm64 preset's tests)
# with a small TCG plugin that adds up the instructions of every translated
# block it runs. Each count is (count at REPS calls - count at 0 calls) /
# REPS, so the setup and the first call are left out; the inputs come from
# fixed seeds, so the figures are exact and repeat.
#
#   bench/arm64/arm64_kernel_insns.sh [BUILD_DIR [REPS [KERNEL...]]]
#
# BUILD_DIR is the arm64 build (default build/arm64, with kernel_insns
# built: cmake --build build/arm64 --target kernel_insns). With
# OX_INSN_ARCH=x86_64 it counts an x86-64 build instead (qemu-x86_64 -cpu
# max, which has AVX2), portable against AVX2.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/arm64}
reps=${2:-4}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
program=$build/bench/arm64/kernel_insns
plugin=$build/bench/arm64/insn_count_plugin.so
cc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$plugin" "$here/insn_count_plugin.c"
if [ "${OX_INSN_ARCH:-aarch64}" = x86_64 ]; then
    qemu="qemu-x86_64 -cpu max"
    vector=avx2
else
    qemu="qemu-aarch64 -cpu cortex-a53 -L /"
    vector=neon
fi

count() {  # kernel path reps -> instructions of the whole run
    $qemu -plugin "$plugin" "$program" "$1" "$2" "$3" 2>&1 >/dev/null | sed -n 's/^insns //p'
}

if [ $# -eq 0 ]; then
    set -- $($qemu "$program" --list | cut -f1)
fi
printf '%-20s %14s %14s %8s\n' kernel portable $vector $vector/portable
for k in "$@"; do
    for p in portable vector; do
        path=$p
        [ "$p" = vector ] && path=$vector
        base=$(count "$k" "$path" 0)
        more=$(count "$k" "$path" "$reps")
        eval "n_$p=$(( (more - base) / reps ))"
    done
    printf '%-20s %14d %14d %8s\n' "$k" "$n_portable" "$n_vector" \
        "$(awk -v a="$n_vector" -v b="$n_portable" 'BEGIN { printf "%.3f", a / b }')"
done

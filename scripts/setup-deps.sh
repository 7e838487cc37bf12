#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the
# board program: the gcc build and tests, clang (with its sanitizer and
# fuzzer runtimes and the symbolizer), the armhf cross toolchain with
# GoogleTest's sources and qemu-user for the ARM build's tests.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in build-essential cmake libgtest-dev libgmock-dev googletest python3 iproute2 telnet tmux procps \
    clang libclang-rt-14-dev llvm-14 g++-arm-linux-gnueabihf qemu-user; do
    have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

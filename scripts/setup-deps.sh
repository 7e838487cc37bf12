#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the
# board program: the gcc build and tests, clang (with its sanitizer and
# fuzzer runtimes and the symbolizer), the armhf cross toolchain with
# GoogleTest's sources and qemu-user for the ARM build's tests.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# libpri-dev and tshark: the ISDN far end (tools/peers) and the reader of its captures;
# libopenr2-dev: the MFC-R2 far end (tools/peers).
for p in build-essential cmake libgtest-dev libgmock-dev googletest python3 iproute2 telnet tmux procps \
    clang libclang-rt-14-dev llvm-14 g++-arm-linux-gnueabihf qemu-user libpri-dev tshark \
    libopenr2-dev; do
    have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    # tshark asks whether non-root users may capture; the default (no) is kept.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

#!/usr/bin/env bash
# Installs what building and testing need, where it is missing (Debian).
# Safe to run again: it only installs packages that are not there yet.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
if [ "${VEX_WITH_CLANG:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${VEX_WITH_ABI:-0}" = 1 ]; then
  packages+=(abigail-tools) # abidw and abidiff for scripts/abi-check.sh
fi
if [ "${VEX_WITH_BENCH_PEERS:-0}" = 1 ]; then
  packages+=(libinih-dev libsimpleini-dev libssl-dev libsqlite3-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

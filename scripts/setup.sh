#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need, from Debian's packages.
# Idempotent; prints nothing when all is already there.
set -euo pipefail

packages=(
  build-essential g++-multilib cmake file
  libminizip-dev zlib1g-dev libgtest-dev libbenchmark-dev
  libminizip-dev:i386 zlib1g-dev:i386
  libsodium-dev libsodium-dev:i386
  libdeflate-dev libdeflate-dev:i386
  libzstd-dev libzstd-dev:i386
  zip unzip libarchive-tools p7zip-full pigz zstd makeself hyperfine time
  clang clang-tidy libclang-rt-14-dev valgrind util-linux python3
  qemu-user libseccomp-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

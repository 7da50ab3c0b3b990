#!/bin/sh
# Installs what the build needs when it is missing (Debian packages; run as root, or it
# only says what to install). Does nothing, and reaches no network, when all is present.
set -eu
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
if [ "${1:-}" = bench ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || missing="$missing libbenchmark-dev"
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update >/dev/null
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null
else
  echo "missing:$missing (install these packages, then run make again)" >&2
  exit 1
fi

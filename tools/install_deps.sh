#!/bin/sh
# Installs the Debian packages a task needs when they are missing (as root; otherwise it
# only names them). Does nothing, and reaches no network, when all is present.
#   install_deps.sh build   cmake and a C++ compiler: what `make demo` needs
#   install_deps.sh test    the build's, GoogleTest, clang, Ninja, and the tools of the
#                           editor and package tests (vim, python3, dpkg-dev, lintian), and
#                           the public sample mail of the body oracle test: `make test`
#   install_deps.sh bench   the build's and Google Benchmark
# Only `make deps`, `make demo`, `make test` and `make bench` run it.
set -eu
task=${1:-test}
missing=""
need() { missing="$missing $1"; }
command -v cmake >/dev/null 2>&1 || need cmake
command -v g++ >/dev/null 2>&1 || need g++
case $task in
  build) ;;
  test)
    [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
    command -v clang++ >/dev/null 2>&1 || need clang
    command -v ninja >/dev/null 2>&1 || need ninja-build
    vim --version 2>/dev/null | grep -q '+syntax' || need vim
    command -v python3 >/dev/null 2>&1 || need python3
    command -v dpkg-shlibdeps >/dev/null 2>&1 || need dpkg-dev
    command -v lintian >/dev/null 2>&1 || need lintian
    # Mail nobody here wrote, for the body oracle test: Python's email test data and the
    # sample messages of two mail libraries.
    ls -d /usr/lib/python3*/test/test_email/data >/dev/null 2>&1 || need libpython3.11-testsuite
    [ -d /usr/share/gocode/src/github.com/jhillyerd/enmime/testdata ] || need golang-github-jhillyerd-enmime-dev
    [ -d /usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham ] ||
      need golang-github-gatherstars-com-jwz-dev
    ;;
  bench)
    [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
    [ -f /usr/include/benchmark/benchmark.h ] || need libbenchmark-dev
    ;;
  *) echo "install_deps.sh: unknown task $task (build, test or bench)" >&2; exit 2 ;;
esac
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update >/dev/null
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >/dev/null
else
  echo "missing:$missing (install these packages, then run make again)" >&2
  exit 1
fi

# Every set-up step lives here: a fresh clone needs only `make demo` and `make test`.
# Only `make deps` (which `make demo`, `make test` and `make bench` call) installs
# missing Debian packages; every other target just builds.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
PACKAGE   ?= build-package
FUZZ_SECONDS ?= 60
PREFIX    ?= /usr/local
# Warnings are errors in every build made through this Makefile (and so in CI); a
# packager's plain cmake build leaves them warnings. WERROR=OFF switches them off here.
WERROR    ?= ON
CMAKE_FLAGS ?=
# cmake's generated makefiles are recursive: without this every step names its directory.
MAKEFLAGS += --no-print-directory

# New build trees use Ninja where it is installed: it compiles a program's sources while
# the libraries it links are still being built, where make waits for them. A build tree
# keeps the generator it was made with; CMAKE_GENERATOR set by the caller wins.
ifeq ($(origin CMAKE_GENERATOR),undefined)
ifneq ($(shell command -v ninja 2>/dev/null),)
export CMAKE_GENERATOR = Ninja
endif
endif

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAILSIFT_WERROR=$(WERROR) $(CMAKE_FLAGS)
# `make build` and `make test` stop when GoogleTest is missing; the demo builds without it.
TESTS     = -DMAILSIFT_REQUIRE_TESTS=ON
# A Debian build takes the distribution's flags, with every hardening option, where
# dpkg-buildflags is at hand.
ifneq ($(shell command -v dpkg-buildflags 2>/dev/null),)
DEB_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
DEB_FLAGS = "-DCMAKE_CXX_FLAGS=$(shell $(DEB_BUILDFLAGS) CXXFLAGS) $(shell $(DEB_BUILDFLAGS) CPPFLAGS)" \
            "-DCMAKE_EXE_LINKER_FLAGS=$(shell $(DEB_BUILDFLAGS) LDFLAGS)"
endif

.PHONY: all deps build asan test test-build test-asan demo package install fuzz bench clean

all: build

deps:
	@sh tools/install_deps.sh test

build:
	$(CONFIGURE) $(TESTS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build uses clang, so every `make test` compiles the tree with both compilers.
CONFIGURE_ASAN = CXX=clang++ cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DMAILSIFT_SANITIZE=ON \
  -DMAILSIFT_WERROR=$(WERROR) $(TESTS) $(CMAKE_FLAGS)
asan:
	$(CONFIGURE_ASAN) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)

# Both builds at once, JOBS jobs each: each tree builds the programs of its long tests
# first and runs those tests while the rest builds, then runs the others
# (tools/run_tests.sh). Each prints one line and each failed test's output in full; the
# build's output is shown only when it fails.
test: deps
	@echo "building $(BUILD)/ (g++) and $(ASAN)/ (clang, ASan + UBSan) at once, $(JOBS) jobs each, and testing them"
	@$(MAKE) -j2 --output-sync=target test-build test-asan

test-build:
	@mkdir -p $(BUILD)
	@$(CONFIGURE) $(TESTS) >$(BUILD)/make-test-build.log 2>&1 || { cat $(BUILD)/make-test-build.log; exit 1; }
	@sh tools/run_tests.sh g++ $(BUILD) $(JOBS)
test-asan:
	@mkdir -p $(ASAN)
	@$(CONFIGURE_ASAN) >$(ASAN)/make-test-build.log 2>&1 || { cat $(ASAN)/make-test-build.log; exit 1; }
	@ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 sh tools/run_tests.sh clang-asan $(ASAN) $(JOBS)

# Builds only the program and the store generator, quietly (the log is kept in the build
# directory and shown when the build fails), then runs the demo.
demo:
	@sh tools/install_deps.sh build
	@echo "building $(BUILD)/mailsift and $(BUILD)/mailsift_genstore ..."
	@mkdir -p $(BUILD)
	@{ $(CONFIGURE) && cmake --build $(BUILD) -j $(JOBS) --target mailsift mailsift_genstore; } \
	  >$(BUILD)/demo-build.log 2>&1 || { cat $(BUILD)/demo-build.log; exit 1; }
	@sh tools/demo.sh $(BUILD)/mailsift

# build-package/mailsift_<version>_<arch>.deb: a release build for /usr, without the tests.
package:
	@command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "dpkg-shlibdeps missing: make deps installs it (dpkg-dev)" >&2; exit 1; }
	cmake -S . -B $(PACKAGE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
	  -DMAILSIFT_WERROR=$(WERROR) $(DEB_FLAGS) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(PACKAGE) -j $(JOBS)
	@cd $(PACKAGE) && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }; }
	@echo "package: $$(ls $(PACKAGE)/mailsift_*.deb)"

# Installs the program, its manual pages, documentation and editor files under PREFIX
# (DESTDIR is honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAILSIFT_FUZZ=ON -DMAILSIFT_WERROR=$(WERROR) >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

bench:
	@sh tools/install_deps.sh bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMAILSIFT_BENCH=ON -DMAILSIFT_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(PACKAGE)

# Convenience wrapper around CMake and Ninja.
BUILD_DIR    ?= build
ASAN_DIR     ?= build-asan
BUILD_TYPE   ?= RelWithDebInfo
WERROR       ?= OFF
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=

FUZZ_SECONDS ?= 60

MEMCHECK_DIR ?= build-memcheck
VALGRIND     ?= valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite

.PHONY: all build demo test deps deb sanitize memcheck fuzz bench bench-milter differential tidy format format-check clean

all: build

$(BUILD_DIR)/build.ninja:
	@command -v dpkg >/dev/null 2>&1 && QM_CI_INSTALL_ONLY=build bash .ci/run || true
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQM_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Filter the shipped example message with the default settings.
demo: build
	./$(BUILD_DIR)/quillmoth -c examples/default.conf < examples/setup-exe.eml

# Ends with one line naming the tests that were skipped, and why.
test: build
	cd $(BUILD_DIR) && { ctest --output-on-failure -j $(JOBS); status=$$?; \
	  sh $(CURDIR)/tests/skipped_summary.sh .; exit $$status; }

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_WERROR=$(WERROR) $(CMAKE_FLAGS)

sanitize: $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The end-to-end suite with the program under valgrind's memcheck (a
# dynamically linked build, so memcheck sees every allocation). The runs
# that limit the file size or time big inputs are left to the other builds.
memcheck: build
	cmake -S . -B $(MEMCHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_STATIC=OFF -DQM_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(MEMCHECK_DIR) -j $(JOBS)
	QM_TEST_BINARY=$(CURDIR)/$(MEMCHECK_DIR)/quillmoth QM_TEST_WRAPPER="$(VALGRIND)" \
	  $(BUILD_DIR)/tests/e2e_tests --gtest_filter='-HostileInput.FiftyMegabyteLine:HostileInput.HundredThousandParts:FilterFaults.SpoolThatCannotBeWritten*'

# Every fuzz target for FUZZ_SECONDS each (clang++ with libFuzzer).
fuzz:
	fuzz/run $(FUZZ_SECONDS)

# The program against the byte-copy floor; `make bench BENCH=--smoke` for a quick run.
bench:
	bench/run $(BENCH)

# The built program against another build (OLD=path, e.g. the last release)
# on 20,000 generated and mutated messages; DIFFERENTIAL="--count 300" for a
# quick run. Examples of each difference land in differential-out/.
OLD          ?=
DIFFERENTIAL ?=
differential: build
	@test -n "$(OLD)" || { echo "make differential OLD=path/to/other/quillmoth"; exit 2; }
	tests/differential/run --old "$(OLD)" --new $(BUILD_DIR)/quillmoth -j $(JOBS) $(DIFFERENTIAL)

# clang-tidy with .clang-tidy (the cognitive-complexity ceiling) on every
# source of src/ and tests/, from the build's compile commands.
tidy: build
	git ls-files 'src/*.cpp' 'tests/*.cpp' | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD_DIR) --quiet

# The code's layout by .clang-format: `make format` rewrites the sources,
# `make format-check` (run by CI) fails on a file it would change.
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format:
	$(FORMAT_FILES) | xargs clang-format -i
format-check:
	$(FORMAT_FILES) | xargs clang-format --dry-run -Werror

# Postfix alone against Postfix with quillmoth-milter (needs root, postfix,
# swaks and libmilter-dev); `make bench-milter BENCH=--smoke` for a quick run.
bench-milter:
	bench/milter_run $(BENCH)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(MEMCHECK_DIR) build-fuzz build-bench

# What the build and every test need, installed with apt-get (Debian, as
# root): the same list CI installs.
deps:
	QM_CI_INSTALL_ONLY=1 bash .ci/run

# The Debian packages quillmoth and quillmoth-milter, built from a copy of
# the tree and checked with lintian, into DEB_DIR.
DEB_DIR ?= $(BUILD_DIR)/deb
deb:
	JOBS=$(JOBS) sh tools/build-debs $(DEB_DIR)

# Installation. PREFIX chooses the tree, DESTDIR stages it (for packages).
# The program reads /usr/local/etc/quillmoth.conf unless -c says otherwise;
# only the sample is installed, so an administrator's quillmoth.conf is never
# written, replaced or removed here.
PREFIX     ?= /usr/local
BINDIR     ?= $(PREFIX)/bin
SBINDIR    ?= $(PREFIX)/sbin
DOCDIR     ?= $(PREFIX)/share/doc/quillmoth
MANDIR     ?= $(PREFIX)/share/man
SYSCONFDIR ?= $(PREFIX)/etc
INSTALL    ?= install

INSTALLED_FILES = $(DESTDIR)$(BINDIR)/quillmoth \
                  $(DESTDIR)$(MANDIR)/man1/quillmoth.1 \
                  $(DESTDIR)$(MANDIR)/man5/quillmoth.conf.5 \
                  $(DESTDIR)$(SYSCONFDIR)/quillmoth.conf.sample \
                  $(DESTDIR)$(SYSCONFDIR)/quillmoth.recommended.conf \
                  $(DESTDIR)$(SBINDIR)/quillmoth-milter \
                  $(DESTDIR)$(MANDIR)/man8/quillmoth-milter.8 \
                  $(DESTDIR)$(DOCDIR)/quillmoth-milter.service

.PHONY: install uninstall man-check

install: build
	$(INSTALL) -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR)/man1 $(DESTDIR)$(MANDIR)/man5 $(DESTDIR)$(SYSCONFDIR)
	$(INSTALL) -m 755 $(BUILD_DIR)/quillmoth $(DESTDIR)$(BINDIR)/quillmoth
	$(INSTALL) -m 644 man/quillmoth.1 $(DESTDIR)$(MANDIR)/man1/quillmoth.1
	$(INSTALL) -m 644 man/quillmoth.conf.5 $(DESTDIR)$(MANDIR)/man5/quillmoth.conf.5
	$(INSTALL) -m 644 quillmoth.conf.sample $(DESTDIR)$(SYSCONFDIR)/quillmoth.conf.sample
	$(INSTALL) -m 644 examples/recommended.conf $(DESTDIR)$(SYSCONFDIR)/quillmoth.recommended.conf
	@# The milter is built only where libmilter is installed.
	if [ -x $(BUILD_DIR)/quillmoth-milter ]; then \
	  $(INSTALL) -d $(DESTDIR)$(SBINDIR) $(DESTDIR)$(MANDIR)/man8 $(DESTDIR)$(DOCDIR) && \
	  $(INSTALL) -m 755 $(BUILD_DIR)/quillmoth-milter $(DESTDIR)$(SBINDIR)/quillmoth-milter && \
	  $(INSTALL) -m 644 man/quillmoth-milter.8 $(DESTDIR)$(MANDIR)/man8/quillmoth-milter.8 && \
	  $(INSTALL) -m 644 examples/quillmoth-milter.service $(DESTDIR)$(DOCDIR)/quillmoth-milter.service; \
	fi

# Removes exactly the files that install wrote; directories stay.
uninstall:
	rm -f $(INSTALLED_FILES)

# The manual pages must format without a single warning.
man-check:
	sh tests/integration/man_pages_test.sh $(BUILD_DIR)/quillmoth

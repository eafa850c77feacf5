# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The build tools are make programs too: their "Entering directory" lines are only noise here.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test unit test-sanitized test-threads fuzz reliability bench programs demo package windows test-windows install clean

all: build

deps:
	@scripts/install-deps

# The developer's tree, which `make build` and `make unit` share.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARDEN_WINDOWS_PROGRAMS= >/dev/null

# The developer's build installs nothing: `make deps`, or `make test` once, does that.
build:
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

test: deps
	@$(MAKE) build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The developer's quick loop: the in-process tests alone, building only what they need.
unit:
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target unit_tests
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report a program makes, also one that no test noticed, fails it.
test-sanitized: deps
	@cmake -S . -B $(BUILD)-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARDEN_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)-sanitized -j $(JOBS)
	@scripts/run-sanitized-tests $(BUILD)-sanitized $(JOBS)

# The updater's tests, whose runs put node files in flight on helper threads,
# built with ThreadSanitizer; any report fails it.
test-threads: deps
	@cmake -S . -B $(BUILD)-threads -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARDEN_THREAD_SANITIZER=ON >/dev/null
	@cmake --build $(BUILD)-threads -j $(JOBS) --target updater_tests
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(BUILD)-threads/bin/updater_tests

# Each fuzz target for FUZZ_SECONDS, from the corpus kept beside it.
FUZZ_SECONDS ?= 20
fuzz:
	@scripts/install-deps fuzz
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DTIDEWARDEN_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers $(BUILD)-fuzz/bin $(FUZZ_SECONDS)

# What CI runs after the tests: all three of the above.
reliability: test-sanitized test-threads fuzz

# A release build measured against the scripts an operator would use instead;
# prints the tables and writes them to docs/performance.md, with the plot beside it.
BENCH_RUNS ?= 7
bench:
	@scripts/install-deps bench
	@cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)-release -j $(JOBS) --target tidebench tidewrdn fault_shim
	@$(BUILD)-release/bin/tidebench --tidewrdn $(BUILD)-release/bin/tidewrdn --peers bench/peers \
		--markdown docs/performance.md --plot docs/performance-scaling.svg --findings bench/findings.md \
		--fault-shim $(BUILD)-release/tests/libfault_shim.so --runs $(BENCH_RUNS)

# A release build of the two programs alone, which needs only a C++ compiler and CMake;
# hardened as Debian builds its own packages.
HARDENING = -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection
programs:
	@scripts/install-deps programs
	@cmake -S . -B $(BUILD)-programs -DCMAKE_BUILD_TYPE=Release -DTIDEWARDEN_TESTS=OFF \
		-DCMAKE_CXX_FLAGS="$(HARDENING)" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" >/dev/null
	@cmake --build $(BUILD)-programs -j $(JOBS) --target tidesetp tidewrdn compressed_docs

demo: programs
	@scripts/run-demo $(BUILD)-programs/bin

# The Debian package, checked: its contents, what lintian says, and the installed programs.
package: programs
	@scripts/install-deps package
	@cd $(BUILD)-programs && cpack -G DEB >/dev/null
	@scripts/check-package $(BUILD)-programs/tidewarden_*.deb

# Windows: both programs cross-built with mingw-w64 as static .exe files, and a
# zip of them with the operator's guide and the manual pages as text.
WINDOWS = $(BUILD)-windows
windows:
	@scripts/install-deps windows
	@cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WINDOWS) -j $(JOBS) --target tidesetp tidewrdn
	@scripts/make-windows-zip $(WINDOWS)/bin $(WINDOWS)/tidewarden-1.0-windows.zip

# The unit tests cross-built and run under wine, then both programs under wine in
# the pseudo-terminal harness of the POSIX tests, built in a tree of its own.
# The wine prefix lives in the Windows build folder.
WINEPREFIX_DIR = $(abspath $(WINDOWS))/wine-prefix
test-windows: windows deps
	@scripts/install-deps wine
	@cmake --build $(WINDOWS) -j $(JOBS)
	@[ -d $(WINEPREFIX_DIR) ] || WINEPREFIX=$(WINEPREFIX_DIR) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
		wineboot -i >/dev/null 2>&1
	@cd $(WINDOWS) && WINEPREFIX=$(WINEPREFIX_DIR) WINEDEBUG=-all ctest --output-on-failure
	@cmake -S . -B $(BUILD)-wine -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTIDEWARDEN_WINDOWS_PROGRAMS=$(abspath $(WINDOWS))/bin >/dev/null
	@cmake --build $(BUILD)-wine -j $(JOBS) --target wine_programs_tests
	@cd $(BUILD)-wine && WINEPREFIX=$(WINEPREFIX_DIR) ctest --output-on-failure -L wine

install: programs
	@cmake --install $(BUILD)-programs

clean:
	rm -rf $(BUILD) $(BUILD)-sanitized $(BUILD)-threads $(BUILD)-fuzz $(BUILD)-release $(BUILD)-programs \
		$(BUILD)-windows $(BUILD)-wine

# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test test-sanitized fuzz reliability bench demo install clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report a program makes, also one that no test noticed, fails it.
test-sanitized: deps
	@cmake -S . -B $(BUILD)-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARDEN_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)-sanitized -j $(JOBS)
	@scripts/run-sanitized-tests $(BUILD)-sanitized $(JOBS)

# Each fuzz target for FUZZ_SECONDS, from the corpus kept beside it.
FUZZ_SECONDS ?= 20
fuzz:
	@scripts/install-deps fuzz
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DTIDEWARDEN_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers $(BUILD)-fuzz/bin $(FUZZ_SECONDS)

# What CI runs after the tests: both of the above.
reliability: test-sanitized fuzz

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

demo: build
	@scripts/run-demo $(BUILD)/bin

install: build
	@cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitized $(BUILD)-fuzz $(BUILD)-release

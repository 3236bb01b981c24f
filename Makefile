# The two commands of the README, `make run` and `make test`, and the sanitizer and fuzz runs.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= 2

.PHONY: run test build deps configure clean bench fuzz sanitize

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@ninja -C $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run.sh

test: build
	@scripts/run-tests.sh $(BUILD_DIR)

# Every fuzz target for FUZZ_SECONDS (default 10) each, with AddressSanitizer and UBSan.
fuzz: deps
	@scripts/fuzz.sh

# The whole suite built with AddressSanitizer and UBSan in build-asan.
sanitize: deps
	@scripts/sanitize.sh

bench: build
	@bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-asan

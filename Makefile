# Tarnvale Audio Download Manager
#   make run    install what is missing, build, and start the manager
#               (DEMO_PORT=N: its demo vendor service on port N, beside another)
#   make test   install what is missing, build, run every test, and sum them up
#   make build  the application bundle under build/
#   make bench  benchmarks        make fuzz  fuzz targets
#   make soak   kill tests: installs, reverts, pack imports and settings writes killed at random moments
#   make format the house style applied to the native code and the page

SHELL := /bin/bash
JOBS := $(shell nproc)
BUILD_DIR := build
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
NPM_STAMP := ui/node_modules/.ci-stamp

.PHONY: all deps page build run demo-port-free demo-build screenshots format test test-format test-layers test-scripts test-native test-tsan test-fuzz test-page test-devserver test-e2e test-deploy command-types bench fuzz fuzz-build soak clean

all: build

deps:
	@bash scripts/install-deps.sh

$(NPM_STAMP): ui/package-lock.json | deps
	cd ui && npm ci --no-audit --no-fund
	touch $@

page: $(NPM_STAMP)
	cd ui && npm run build

# The release keys the manager is built to trust (TA_RELEASE_KEYS): none for
# `make build`, named every time so that a folder once built with a key goes
# back; `make run` trusts the demo vendor service's key, which signs its answers.
RELEASE_KEYS :=
DEMO_RELEASE_KEYS = $(shell cat devserver/demo-release-key.pub)
CONFIGURE_BUILD = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTA_BUILD_TESTS=OFF \
  "-DTA_RELEASE_KEYS=$(RELEASE_KEYS)" $(CMAKE_ARGS)

build: deps page
	$(CONFIGURE_BUILD)
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The demo vendor service's port for `make run`: DEMO_PORT=N runs a demo beside
# another. The page and the manager are built against it: ui/.env's port in
# build/, any other in a build folder of its own, build/demo-N.
DEMO_PORT ?= 8787
DEMO_BUILD = $(if $(filter 8787,$(DEMO_PORT)),$(BUILD_DIR),$(BUILD_DIR)/demo-$(DEMO_PORT))

run demo-build: RELEASE_KEYS = $(DEMO_RELEASE_KEYS)
run: demo-port-free $(if $(filter 8787,$(DEMO_PORT)),build,demo-build)
	@DEMO_PORT=$(DEMO_PORT) bash scripts/run.sh $(DEMO_BUILD)

# Says before anything is built when the port is taken, and how to pick another.
demo-port-free:
	@DEMO_PORT=$(DEMO_PORT) bash scripts/run.sh --check

demo-build: deps $(NPM_STAMP)
	JOBS=$(JOBS) TA_RELEASE_KEYS="$(RELEASE_KEYS)" bash scripts/build-demo.sh $(DEMO_PORT) $(DEMO_BUILD)

# Every suite runs to its end, even after one failed, and the summary comes
# last: each suite, passed or failed, with its counts (build/test-summary.txt).
TEST_SUITES = test-format test-layers test-scripts test-native test-tsan test-page test-devserver test-e2e test-fuzz test-deploy
test:
	@MAKE="$(MAKE)" JOBS=$(JOBS) bash scripts/run-tests.sh $(TEST_SUITES)

# The native sources clang-format owns (everything written by hand).
NATIVE_SOURCES = $(shell git ls-files '*.cpp' '*.hpp')

format: deps $(NPM_STAMP)
	@echo "clang-format -i (native sources)"; clang-format -i $(NATIVE_SOURCES)
	cd ui && npx prettier --write --log-level warn .

test-format: deps $(NPM_STAMP)
	@echo "clang-format --dry-run (native sources)"; clang-format --dry-run --Werror $(NATIVE_SOURCES)
	cd ui && npx prettier --check --log-level warn .

# Includes point one way only: app → bridge → domain → net/archive → base.
test-layers: deps
	python3 scripts/check-layers.py --self-test
	python3 scripts/check-layers.py

# The scripts behind `make run` and `make test`.
test-scripts:
	node --test tests/scripts/

# C++ tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-native: deps
	cmake -S . -B $(ASAN_DIR) -DTA_BUILD_APP=OFF -DTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_DIR) -j$(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j$(JOBS)

# The tests labelled "threads" (tests/CMakeLists.txt) under ThreadSanitizer, with
# the suppressions in tests/tsan.supp. Its shadow memory needs the fixed layout
# that `setarch -R` (no address randomisation) gives on kernels with many random
# mmap bits; where that is not allowed, it runs as it is.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DTA_BUILD_APP=OFF -DTA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TSAN_DIR) -j$(JOBS) --target ta_threaded_tests
	if setarch $$(uname -m) -R true 2>/dev/null; then norandom="setarch $$(uname -m) -R"; fi; \
	  cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" $$norandom \
	  ctest -L threads --output-on-failure -j$(JOBS)

# Vitest leaves a core to its main process by default, which on two cores runs
# the test files one at a time; the main process has little to do while they
# run, so one worker a core.
test-page: $(NPM_STAMP)
	cd ui && npm run lint
	cd ui && npm test -- --maxWorkers=$(JOBS)

# The demo vendor service that `make run` and the end-to-end tests talk to.
test-devserver:
	node --test devserver/test/

# The real application under a virtual display, driven by WebKitWebDriver: a
# build of its own against a demo service port of its own (scripts/e2e.sh), so
# it runs beside `make run`.
test-e2e: deps $(NPM_STAMP)
	@JOBS=$(JOBS) bash scripts/e2e.sh

# The deployment playbook (deploy/) run by ansible-playbook over the local
# connection against a private home and the demo vendor service; it needs only
# build/tarnvale.
test-deploy: deps page
	$(CONFIGURE_BUILD)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target tarnvale
	node --test tests/deploy/

# The README's pictures, taken by the end-to-end suite in the real window.
screenshots: deps $(NPM_STAMP)
	@JOBS=$(JOBS) bash scripts/e2e.sh tests/e2e/screenshots.test.mjs
	mkdir -p docs/screenshots
	cp build/e2e-screenshots/readme-{sign-in,library,settings,support}.png docs/screenshots/

# Rewrites the page's command types from the native command registry.
command-types: deps
	cmake -S . -B $(ASAN_DIR) -DTA_BUILD_APP=OFF -DTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_DIR) -j$(JOBS) --target ta_command_types
	$(ASAN_DIR)/ta_command_types > ui/src/lib/commandTable.ts

# The manager's installation steps timed beside curl, sha256sum, unzip and cp
# doing the same work (release build; figures in docs/benchmarks.md).
bench: build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target ta_install_steps
	python3 bench/compare.py $(BUILD_DIR)/bench/ta_install_steps
	bash bench/startup/run.sh

# Each fuzz target for FUZZ_SECONDS from its seed corpus (clang with libFuzzer
# and sanitizers; corpora and crashing inputs under build/fuzz). -O1 runs two
# to four times as many inputs a second as -O0 and keeps usable stack traces.
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
fuzz-build:
	@bash scripts/install-deps.sh clang libclang-rt-14-dev
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DTA_BUILD_APP=OFF -DTA_BUILD_TESTS=OFF -DTA_SANITIZE=ON -DTA_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target ta_fuzz_targets

fuzz: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# A short run of every fuzz target, part of make test.
test-fuzz: fuzz-build
	bash scripts/fuzz.sh $(FUZZ_DIR) 10

# Kill tests: SOAK_KILLS kills at least per way of killing, for each of a bundle
# install, the settings writes, a download, an update and its revert, and a pack
# import (release build; figures in docs/reliability.md).
SOAK_KILLS ?= 200
soak:
	@bash scripts/install-deps.sh strace
	cmake -S . -B build/soak -DTA_BUILD_APP=OFF -DTA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/soak -j$(JOBS) --target ta_kill_driver
	python3 tests/soak/kill_soak.py --driver build/soak/tests/soak/ta_kill_driver --hosttools hosttools/linux \
	  --work build/soak/run --kills $(SOAK_KILLS)

clean:
	rm -rf $(BUILD_DIR) dist

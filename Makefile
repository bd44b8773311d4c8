# make test   install what the build needs, build, run every test
# make demo   install what the build needs, build, run the demo with qelhost
# make test-sanitize   the tests again in an AddressSanitizer + UBSan build
# make test-tsan   the tests that run threads in a ThreadSanitizer build
# make bench  build and run the benchmarks, then print a summary of the ratios
# make fuzz   build the libFuzzer targets with clang and run each for FUZZ_TIME
#             seconds over a copy of its seed corpus in fuzz/corpus/

BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
FUZZ_TIME ?= 60
FUZZ_TARGETS := list_xml_read list_xml_roundtrip risk_handlers
FUZZ_FLAGS := -max_total_time=$(FUZZ_TIME) -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev liblapack-dev libxml2-dev libsqlite3-dev sqlite3

.PHONY: all deps build test demo test-sanitize test-tsan bench fuzz clean

all: build

# Installs the Debian packages the build needs when they are missing.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing packages:$$missing"; echo "install them (as root: apt-get install$$missing) and run make again"; exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/tools/qelhost/qelhost --module-dir $(BUILD)/modules modules
	$(BUILD)/tools/qelhost/qelhost --module-dir $(BUILD)/modules new Risk
	$(BUILD)/tools/qelhost/qelhost --module-dir $(BUILD)/modules routine qelmated 1 \
	  --list examples/matrix.xml --num . --id new --result --result-text
	$(BUILD)/tools/qelhost/qelhost --module-dir $(BUILD)/modules routine qelmated 2 \
	  --list examples/correlation.xml --text CORR2COV --list examples/variances.xml \
	  --num . --id new --result --result-text
	$(BUILD)/tools/qelhost/qelhost --module-dir $(BUILD)/modules routine qelmated 3 \
	  --list examples/packed.xml --list examples/names.xml --num . --list examples/empty.xml \
	  --id new --result --result-text

$(BUILD_SAN)/build.ninja:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BENCH=OFF

test-sanitize: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The test cases that run threads; a race ThreadSanitizer sees fails the run.
TSAN_FLAGS := -fsanitize=thread
TSAN_RUNTIME_TESTS := AtomicConcurrency.*:CallCtx.*:EngineCall*:HostMessages.TwoThreads*
TSAN_STORE_TESTS := StoreReaderTest.Threads*:CatalogServices.Threads*
TSAN_MODULE_TESTS := RiskStubs.EightThreads*:RiskInstances.EightThreads*:RiskRequests.TwoThreads*:RiskFactories.TwoComponents*
TSAN_PLATFORM_TESTS := HostTasksTest.*:HostLocksTest.*:TaskPoolsTest.*:MessageServices.*:HostRoutinesTest.MemFailed*:HostListsTest.Threads*:HostPools.Threads*:HostPoolChunkCache.*:KernelEngine.Threads*:HostParts.*:HostLibrefsTest.WorkIsAssigned*

$(BUILD_TSAN)/build.ninja:
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DQEL_BENCH=OFF \
	  -DCMAKE_C_FLAGS=$(TSAN_FLAGS) -DCMAKE_CXX_FLAGS=$(TSAN_FLAGS) \
	  -DCMAKE_EXE_LINKER_FLAGS=$(TSAN_FLAGS) -DCMAKE_SHARED_LINKER_FLAGS=$(TSAN_FLAGS) \
	  -DCMAKE_MODULE_LINKER_FLAGS=$(TSAN_FLAGS)

test-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target runtime_tests platform_tests engine_tests store_tests module_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_TSAN)/tests/runtime_tests --gtest_filter='$(TSAN_RUNTIME_TESTS)'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_TSAN)/tests/platform_tests --gtest_filter='$(TSAN_PLATFORM_TESTS)'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_TSAN)/tests/engine_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_TSAN)/tests/store_tests --gtest_filter='$(TSAN_STORE_TESTS)'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_TSAN)/tests/module_tests --gtest_filter='$(TSAN_MODULE_TESTS)'

# Every benchmark binary runs once, its rounds interleaved, and writes its
# results as JSON beside the console output; the summary at the end prints
# the ratios of ours to the anchors.
BENCH_FLAGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
bench: PACKAGES += python3
bench: build
	@mkdir -p $(BUILD)/bench/results
	@for b in $(BUILD)/bench/*_bench; do \
	  echo "== $$b"; \
	  $$b $(BENCH_FLAGS) --benchmark_out=$(BUILD)/bench/results/$$(basename $$b).json --benchmark_out_format=json || exit 1; \
	done
	@echo "== summary (CPU time, median of the rounds)"
	@python3 tools/bench_summary.py $(BUILD)/bench/results

$(BUILD_FUZZ)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DQEL_FUZZ=ON -DQEL_BENCH=OFF

# Each target works on a copy of its corpus, so a run never writes into the
# repository; what it finds goes to $(BUILD_FUZZ)/artifacts/TARGET/ and its
# whole output to $(BUILD_FUZZ)/TARGET.log. A target that fails fails make.
fuzz: PACKAGES += clang libclang-rt-14-dev
fuzz: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	@failed=""; \
	for t in $(FUZZ_TARGETS); do \
	  work=$$(mktemp -d) && cp -R fuzz/corpus/$$t/. $$work/ && chmod -R u+w $$work || exit 1; \
	  art=$(BUILD_FUZZ)/artifacts/$$t; mkdir -p $$art; \
	  log=$(BUILD_FUZZ)/$$t.log; \
	  echo "== $$t: $(FUZZ_TIME) s over a copy of fuzz/corpus/$$t"; \
	  if $(BUILD_FUZZ)/fuzz/$${t}_fuzz $(FUZZ_FLAGS) -artifact_prefix=$$art/ $$work >$$log 2>&1; then \
	    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done ' $$log; \
	  else \
	    tail -n 60 $$log; echo "== $$t FAILED; the input is in $$art/"; failed="$$failed $$t"; \
	  fi; \
	  rm -rf $$work; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz targets failed:$$failed"; exit 1; fi; \
	echo "fuzz: $(words $(FUZZ_TARGETS)) passed, 0 failed"

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(BUILD_FUZZ)

# make test   install what the build needs, build, run every test
# make demo   install what the build needs, build, run the whole system with qelhost
#             (examples/demo/demo.sh) and compare what it prints with demo.out
# make test-sanitize   the tests again in an AddressSanitizer + UBSan build
# make test-tsan   the tests that run threads in a ThreadSanitizer build
# make bench  build and run the benchmarks, then print a summary of the ratios
# make fuzz   build the libFuzzer targets with clang and run them within
#             FUZZ_TOTAL seconds, each over a copy of its seed corpus in fuzz/corpus/

BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
FUZZ_TOTAL ?= 150
FUZZ_TARGETS := list_xml_read list_xml_roundtrip risk_handlers typecomp_requests method_documents navigate session_file dotted_names format_names qsl1_decoder
FUZZ_FLAGS := -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ make lld libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev liblapack-dev libxml2-dev libsqlite3-dev sqlite3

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

# The whole system (examples/demo/demo.sh) in a fresh root, $(BUILD)/demo,
# kept for its pictures; what it printed, masked, must be examples/demo/demo.out.
demo: build
	@rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && root="$(abspath $(BUILD))/demo" && \
	  QELHOST=$(BUILD)/tools/qelhost/qelhost QEL_MODULE_DIR="$(abspath $(BUILD))/modules" \
	    sh examples/demo/demo.sh "$$root" > $(BUILD)/demo.log 2>&1; status=$$?; \
	  sed -e "s|$$root|\$$ROOT|g" -f examples/demo/mask.sed $(BUILD)/demo.log > $(BUILD)/demo.out && \
	  if [ $$status -ne 0 ]; then \
	    tail -n 20 $(BUILD)/demo.log; echo "demo.sh stopped with exit status $$status"; exit 1; \
	  fi && \
	  if ! diff -u examples/demo/demo.out $(BUILD)/demo.out; then \
	    echo "what demo.sh printed ($(BUILD)/demo.out) differs from examples/demo/demo.out"; exit 1; \
	  fi && \
	  echo "The demonstration ran as examples/demo/demo.out shows; its pictures:" && \
	  echo "  $$root/pictures/plot/index.html" && echo "  $$root/pictures/yield/index.html"

# The sanitizer builds use clang 16 (the oldest that compiles these tests): at
# -O0 it compiles the test sources in about half the time GCC takes, and the
# ThreadSanitizer build in four fifths, with the same AddressSanitizer, UBSan
# and ThreadSanitizer. llvm-16 has the symbolizer that gives their reports
# function names and lines.
SAN_CC ?= clang-16
SAN_CXX ?= clang++-16
SAN_PACKAGES := clang-16 libclang-rt-16-dev llvm-16
$(BUILD_SAN)/build.ninja:
	CC=$(SAN_CC) CXX=$(SAN_CXX) cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQEL_SANITIZE=ON -DQEL_BENCH=OFF -DQEL_TEST_SHARDS=4

test-sanitize: PACKAGES += $(SAN_PACKAGES)
test-sanitize: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# The tests that run threads, in their own program (tests/CMakeLists.txt); a
# race ThreadSanitizer sees fails the run.
$(BUILD_TSAN)/build.ninja:
	CC=$(SAN_CC) CXX=$(SAN_CXX) cmake -S . -B $(BUILD_TSAN) -G Ninja -DQEL_TSAN=ON -DQEL_BENCH=OFF

test-tsan: PACKAGES += $(SAN_PACKAGES)
test-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target threaded_tests
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS)

# Every benchmark binary runs once, its rounds interleaved, and writes its
# results as JSON beside the console output; the summary at the end prints
# the ratios of ours to the anchors.
BENCH_FLAGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
bench: PACKAGES += python3
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@mkdir -p $(BUILD)/bench/results
	@for b in $(BUILD)/bench/*_bench; do \
	  echo "== $$b"; \
	  $$b $(BENCH_FLAGS) --benchmark_out=$(BUILD)/bench/results/$$(basename $$b).json --benchmark_out_format=json || exit 1; \
	done
	@echo "== summary (CPU time, median of the rounds)"
	@python3 tools/bench_summary.py $(BUILD)/bench/results

$(BUILD_FUZZ)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DQEL_FUZZ=ON -DQEL_BENCH=OFF

# The targets share one budget of FUZZ_TOTAL seconds of wall time, JOBS of
# them at a time and at least 30 s each (tools/run_fuzz.sh); each works on a
# copy of its corpus, so a run never writes into the repository. What a target
# finds goes to $(BUILD_FUZZ)/artifacts/TARGET/, its whole output to
# $(BUILD_FUZZ)/TARGET.log. A target that fails fails make.
fuzz: PACKAGES += clang libclang-rt-14-dev
fuzz: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)
	tools/run_fuzz.sh $(BUILD_FUZZ) $(FUZZ_TOTAL) $(JOBS) $(FUZZ_TARGETS) -- $(FUZZ_FLAGS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(BUILD_FUZZ)

# make test   install what the build needs, build, run every test
# make demo   install what the build needs, build, run the demo with qelhost
# make test-sanitize   the tests again in an AddressSanitizer + UBSan build
# make bench  build and run the benchmarks

BUILD ?= build
BUILD_SAN ?= build-sanitize
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev

.PHONY: all deps build test demo test-sanitize bench clean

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

$(BUILD_SAN)/build.ninja:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BENCH=OFF

test-sanitize: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(BUILD_SAN)

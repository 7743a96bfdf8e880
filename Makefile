# make test   builds into build/release and runs every test
# make demo   builds and runs the example agent on the simulated chip
# make bench  builds and runs the benchmarks
BUILD ?= build/release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PACKAGES := g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -Wf '$${db:Status-Status}' $$p 2>/dev/null | grep -qx installed || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -qqy --no-install-recommends $$missing; \
	  else echo "missing build packages:$$missing (install them with apt-get)"; exit 1; fi; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 300

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target counters-agent
	@$(BUILD)/counters-agent

# BENCH_FLAGS go to the benchmark program, e.g. BENCH_FLAGS=--benchmark_filter=Table
bench: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOUNTERS_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target counters-bench
	@$(BUILD)/counters-bench $(BENCH_FLAGS)

clean:
	rm -rf build

# Entry points for people and CI. Each target installs what it needs, configures and builds.
#   make test       install dependencies, build, run the whole test suite
#   make demo       install dependencies, build quietly, show the quote board against the
#                   simulator for DEMO_SECONDS (default 20) with DEMO_SYMBOLS, then its summary
#   make test-asan  the suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan  the threaded tests under ThreadSanitizer
#   make examples   install the package into ./install and build examples/ against it
#   make check-install  install into a fresh prefix and load the package from there
#   make bench      build and run the benchmarks
#   make test-python-installed  the Python suite against an installed prefix
#   make fuzz-smoke build the fuzz targets with clang and run each for 30 s from its seeds, half the processors at a time
#   make demo-bus   the same session on NATS: nats-server -js, kvbridge --simulate and two
#                   kvquote boards fed by the bus, for DEMO_SECONDS
#   make soak       1,000 faults spread over every fault kind, the simulator's own and the other
#                   servers' its proxy and relay play (FAULTS=n for another count)

JOBS ?= $(shell nproc)
# Our own builds treat warnings as errors; a plain cmake build of the package does not.
CMAKE_FLAGS ?=
override CMAKE_FLAGS += -DKORVANE_WERROR=ON
# The korvane Python module (python/), for the system's interpreter; sanitizer builds leave it out.
override CMAKE_FLAGS += -DKORVANE_BUILD_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3

DEMO_SECONDS ?= 20
DEMO_SYMBOLS ?= ESH7 NQH7 CLG7 GCG7 6EH7 ZNH7

.PHONY: deps build test test-asan test-tsan install examples demo demo-bus check-install bench fuzz-smoke soak clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j$(JOBS)

test-asan: deps
	cmake -S . -B build-asan -DKORVANE_SANITIZE=address -DKORVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j$(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -L threaded

install: build
	cmake --install build --prefix "$(CURDIR)/install"

examples: install
	cmake -S examples/minimal -B build-examples -DCMAKE_PREFIX_PATH="$(CURDIR)/install"
	cmake --build build-examples -j$(JOBS)
	cmake -S examples/bus_consumer -B build-examples-bus -DCMAKE_PREFIX_PATH="$(CURDIR)/install"
	cmake --build build-examples-bus -j$(JOBS)

demo: deps
	@scripts/quiet-build build $(JOBS) $(CMAKE_FLAGS)
	build/tools/kvquote/kvquote --simulate --duration $(DEMO_SECONDS) $(DEMO_SYMBOLS)

demo-bus: deps
	@scripts/quiet-build build $(JOBS) $(CMAKE_FLAGS)
	scripts/run-demo-bus build $(DEMO_SECONDS)

check-install: build
	scripts/check-install build

bench: build
	scripts/run-benchmarks build

FAULTS ?= 1000
soak: build
	build/tests/soak/kvsoak --faults $(FAULTS)

fuzz-smoke: deps
	JOBS=$(JOBS) scripts/fuzz-smoke 30

clean:
	rm -rf build build-asan build-tsan build-examples build-examples-bus build-fuzz install

# The Python suite against an installed prefix, with only its Python folder on PYTHONPATH.
.PHONY: test-python-installed
test-python-installed: build
	scripts/test-python-installed build

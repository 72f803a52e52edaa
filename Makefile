# Entry points for a fresh machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The first build leaves debug information out (see CMakeLists.txt); a
# sanitizer build keeps it for its reports.
CMAKE_FLAGS ?= -DOSTPROF_DEBUG_INFO=OFF
ifeq ($(SANITIZE),1)
  BUILD_DIR := build-asan
  BUILD_TYPE := Debug
  CMAKE_FLAGS += -DOSTPROF_DEBUG_INFO=ON -DOSTPROF_SANITIZE=ON
endif
ifeq ($(SANITIZE),thread)
  BUILD_DIR := build-tsan
  BUILD_TYPE := Debug
  CMAKE_FLAGS += -DOSTPROF_DEBUG_INFO=ON -DOSTPROF_TSAN=ON
endif
RUN_OUT ?= $(CURDIR)/out

.PHONY: all bootstrap build run test bench clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: bootstrap $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A short system-wide collection on this machine. Builds only the program
# and the libraries it loads, not the tests.
run: bootstrap $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ostprof
	scripts/demo $(BUILD_DIR)/bin/ostprof $(RUN_OUT)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

bench: bootstrap
	@OSTPROF_BOOTSTRAP_EXTRA="sysstat linux-perf python3" scripts/bootstrap
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTPROF_BUILD_BENCH=ON -DOSTPROF_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	scripts/run-bench build-bench

clean:
	rm -rf build build-asan build-tsan build-bench

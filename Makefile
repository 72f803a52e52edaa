# Entry points for a fresh machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The first build leaves debug information out and compiles in batches (see
# CMakeLists.txt); a sanitizer build keeps debug information for its reports.
CMAKE_FLAGS ?= -DOSTPROF_DEBUG_INFO=OFF -DOSTPROF_UNITY_BUILD=ON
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
PREFIX ?= /usr/local
DEB_BUILD_DIR ?= build-deb

.PHONY: all bootstrap build run test bench install deb clean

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

# Installs the program, its two libraries (PREFIX/lib/ostprof), config.yaml
# (/etc/ostprof for PREFIX=/usr, PREFIX/etc/ostprof otherwise), the manual
# page and the bash completion, below DESTDIR when it is given. Builds only
# what it installs.
install: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ostprof corvo varnel ostprof_docs ostprof_package_docs
	cmake --install $(BUILD_DIR)

# The Debian package $(DEB_BUILD_DIR)/ostprof_<version>_<arch>.deb, built
# without the tests, with the prefix /usr and with symbols bound at load
# time (read-only relocations). MAINTAINER='Name <address>'
# sets its Maintainer field.
deb: bootstrap
	cmake -S . -B $(DEB_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DOSTPROF_BUILD_TESTS=OFF \
	  -DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro,-z,now -DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,relro,-z,now \
	  $(if $(MAINTAINER),"-DOSTPROF_PACKAGE_MAINTAINER=$(MAINTAINER)") $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD_DIR) -j $(JOBS) --target ostprof corvo varnel ostprof_docs ostprof_package_docs
	cd $(DEB_BUILD_DIR) && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-bench build-deb

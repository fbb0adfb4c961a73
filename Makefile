# Entry points: `make run` and `make test` work on a fresh machine (they run scripts/setup first).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
UI_SOURCES := $(shell find ui -path ui/node_modules -prune -o -path ui/out -prune -o -type f -print 2>/dev/null)

.PHONY: all setup ui build run test test-cpp test-ui bench dev clean format

all: build

setup:
	@scripts/setup

# The interface's export folder, rebuilt only when a file of ui/ changed.
ui/out/index.html: $(UI_SOURCES) | setup
	cd ui && npm run build --silent

ui: setup ui/out/index.html

$(BUILD_DIR)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: setup ui/out/index.html $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900
	cd ui && npm test --silent

bench: build
	@scripts/bench

# Vite dev server on 127.0.0.1:9002 and a development shell that loads its pages from it.
dev: setup
	cmake -S . -B build-dev -G Ninja -DQUILLO_DEV=ON -DQUILLO_BUILD_TESTS=OFF -DQUILLO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-dev -j $(JOBS) --target quillo-gestion
	@scripts/dev

format:
	find common bundle src server tests bench -name '*.[ch]pp' -print0 | xargs -0 -r clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-dev ui/out

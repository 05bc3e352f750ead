# make test: installs what the build needs (Debian), builds, runs every test.
# make run:  builds and starts the window, or renders a run to a GIF without a display.
BUILD    ?= build
ASAN     ?= build-asan
JOBS     ?= $(shell nproc)
SEED     ?=
PACKAGES  = cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libpng-dev libgif-dev qt6-base-dev libx11-dev xvfb xauth xdotool imagemagick x11-utils \
            fonts-dejavu-core
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build test run sanitize bench clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the first run of 200 steps to bidules.gif instead."; \
	  ./$(BUILD)/bidules-cli --steps 200 --gif bidules.gif $(if $(SEED),--seed $(SEED)) && \
	  echo "Wrote bidules.gif"; \
	else \
	  ./$(BUILD)/bidules $(if $(SEED),--seed $(SEED)); \
	fi

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DBIDULES_SANITIZE=ON -DBIDULES_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/bench/bench_step

clean:
	rm -rf $(BUILD) $(ASAN)

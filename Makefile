# make test: installs what the build needs (Debian), builds, runs every test.
#            Elsewhere it names what is missing; DEPS=0 skips that step.
# make run:  builds and starts the window, or renders a run to a GIF without a display.
# make web:   builds the page (WebAssembly); make serve serves it on 127.0.0.1.
BUILD    ?= build
ASAN     ?= build-asan
TSAN     ?= build-tsan
JOBS     ?= $(shell nproc)
SEED     ?=
WEB      ?= build-web
PORT     ?= 8000
PACKAGES  = cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev strace \
            libpng-dev libgif-dev zlib1g-dev libavformat-dev libavcodec-dev libavutil-dev \
            qt6-base-dev libx11-dev xvfb xauth xdotool imagemagick x11-utils \
            fonts-dejavu-core clang libclang-rt-14-dev valgrind parallel ccache \
            qt6-charts-dev qt6-svg-dev libqt6opengl6-dev qt6-translations-l10n \
            libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri \
            fonts-liberation2 fonts-dejavu-extra \
            file dpkg-dev lintian desktop-file-utils appstream man-db librsvg2-bin \
            emscripten chromium \
            python3-dev python3-pybind11 python3-numpy python3-pytest python3-pandas \
            python3-matplotlib python3-nbclient python3-ipykernel python3-nbformat \
            python3-setuptools python3-pip python3-venv \
            python3-distributed python3-mpi4py openmpi-bin
SUDO     := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
DEPS     ?= 1
APT_GET  ?= $(shell command -v apt-get)

# The Python the module is built for and tested with: Debian's, which is not
# always the first python3 on PATH.
PYTHON   ?= /usr/bin/python3

# Where apt-get is not at hand, each package is looked for by what it brings: a
# command, a header (a name ending in .h, which the compiler must find), a
# pkg-config module (pc:), a font file (font:), clang's fuzzer runtime (rt:), a
# shared library the loader knows (lib:), one of Mesa's drivers (dri:) or one
# of Qt's translations (qm:).
# The names are Debian's, for want of a common naming across systems.
PROBES    = cmake=cmake make=make g++=g++ pkg-config=pkg-config \
            libgtest-dev=gtest/gtest.h libgmock-dev=gmock/gmock.h libbenchmark-dev=benchmark/benchmark.h \
            libpng-dev=png.h libgif-dev=gif_lib.h zlib1g-dev=zlib.h libavformat-dev=pc:libavformat \
            libavcodec-dev=pc:libavcodec libavutil-dev=pc:libavutil qt6-base-dev=pc:Qt6Widgets \
            libx11-dev=X11/Xlib.h xvfb=Xvfb xauth=xauth xdotool=xdotool imagemagick=convert \
            x11-utils=xwininfo fonts-dejavu-core=font:DejaVuSans.ttf clang=clang \
            libclang-rt-14-dev=rt:fuzzer valgrind=valgrind parallel=parallel ccache=ccache \
            qt6-charts-dev=pc:Qt6Charts qt6-svg-dev=pc:Qt6Svg libqt6opengl6-dev=pc:Qt6OpenGLWidgets \
            qt6-translations-l10n=qm:qtbase_fr \
            libepoxy-dev=pc:epoxy libegl-dev=EGL/egl.h libgl-dev=GL/gl.h \
            libegl-mesa0=lib:libEGL_mesa.so.0 libgl1-mesa-dri=dri:swrast \
            fonts-liberation2=font:LiberationSans-Regular.ttf fonts-dejavu-extra=font:DejaVuSansCondensed.ttf \
            file=file dpkg-dev=dpkg-shlibdeps lintian=lintian desktop-file-utils=desktop-file-validate \
            appstream=appstreamcli man-db=man librsvg2-bin=rsvg-convert emscripten=emcc \
            chromium=chromium npm=npm \
            python3-dev=python3-config python3-pybind11=py:pybind11 python3-numpy=py:numpy \
            python3-pytest=py:pytest python3-pandas=py:pandas python3-matplotlib=py:matplotlib \
            python3-nbclient=py:nbclient python3-ipykernel=py:ipykernel python3-nbformat=py:nbformat \
            python3-setuptools=py:setuptools python3-pip=py:pip python3-venv=py:ensurepip \
            python3-distributed=py:distributed python3-mpi4py=py:mpi4py openmpi-bin=mpirun

ARM64    ?= build-arm64
ARM64_PACKAGES = g++-aarch64-linux-gnu qemu-user googletest
ARM64_LIBS     = zlib1g zlib1g-dev libpng16-16 libpng-dev libgif7 libgif-dev

PREFIX   ?= /usr/local

# WERROR=ON (CI's): the project's own warnings fail the build, in every
# configuration; the headers of the libraries it uses are outside this.
WERROR   ?= OFF
CMAKE_OPTIONS = -DBIDULES_WERROR=$(WERROR)

.PHONY: all deps build test run install package package-check sanitize tsan fuzz soak soak-short bench \
        sanitize-build tsan-build arm64-build fuzz-build \
        bench-python clean web web-node serve bench-web test-ext-long arm64-deps test-arm64 test-arm64-long

all: build

# The packages of the list given that are not installed yet, installed with apt-get.
define apt_install
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
ifeq ($(DEPS),0)
else ifneq ($(APT_GET),)
	$(call apt_install,$(PACKAGES))
	@# Debian's npm only where no other node brought one (NodeSource's conflicts with it).
	@command -v npm >/dev/null || { $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends npm; }
else
	@missing=; \
	for probe in $(PROBES); do \
	  p=$${probe%%=*}; what=$${probe#*=}; arg=$${what#*:}; \
	  case $$what in \
	    pc:*) desc="pkg-config module $$arg"; pkg-config --exists $$arg 2>/dev/null ;; \
	    font:*) desc="font $$arg"; fc-list 2>/dev/null | grep -q "/$$arg:" ;; \
	    py:*) desc="Python module $$arg for $(PYTHON)"; $(PYTHON) -c "import $$arg" 2>/dev/null ;; \
	    rt:*) desc="clang's $$arg runtime"; \
	          ls "$$(clang --print-runtime-dir 2>/dev/null)"/libclang_rt.$$arg* >/dev/null 2>&1 ;; \
	    lib:*) desc="shared library $$arg"; /sbin/ldconfig -p 2>/dev/null | grep -q "$$arg " ;; \
	    qm:*) desc="Qt's translation $$arg"; ls /usr/share/qt6/translations/$$arg.qm \
	             /usr/lib*/qt6/translations/$$arg.qm /usr/share/qt/translations/$$arg.qm 2>/dev/null | grep -q . ;; \
	    dri:*) desc="Mesa's $$arg driver"; ls /usr/lib/dri/$${arg}_dri.so /usr/lib64/dri/$${arg}_dri.so \
	             /usr/lib/*/dri/$${arg}_dri.so 2>/dev/null | grep -q . ;; \
	    *.h) desc="header $$what"; printf '#include <%s>\n' $$what | $(CXX) -E -x c++ - >/dev/null 2>&1 ;; \
	    *) desc="command $$what"; command -v $$what >/dev/null ;; \
	  esac || missing="$$missing  $$p: no $$desc\n"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "No apt-get here to install what the build and the tests need. Missing, by Debian's package names:"; \
	  printf '%b' "$$missing"; \
	  echo "Install them or their like, or run make with DEPS=0 to skip this check."; \
	  exit 1; \
	fi
endif

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBIDULES_PYTHON_EXE=$(PYTHON) $(CMAKE_OPTIONS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The release build and the page's side by side: each leaves the processors
# idle in its links and its longest units, which the other fills.
test: deps web-node
	@st=0; $(MAKE) --no-print-directory build DEPS=0 & b=$$!; \
	$(MAKE) --no-print-directory web DEPS=0 & w=$$!; \
	wait $$b || st=1; wait $$w || st=1; exit $$st
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the two programs: the window, and the tool that renders without a display.
HAS_DISPLAY = $(if $(DISPLAY)$(WAYLAND_DISPLAY),1)
run: deps $(BUILD)/CMakeCache.txt
	@if [ -x $(BUILD)/bidules ] && [ -x $(BUILD)/bidules-cli ]; then \
	  echo "Building what changed in the window and the tool ($(BUILD)/bidules, $(BUILD)/bidules-cli)"; \
	else \
	  echo "Building the window and the tool ($(BUILD)/bidules, $(BUILD)/bidules-cli), not the tests:" \
	       "a first build takes about three minutes on two cores, later ones only what changed"; \
	fi
	cmake --build $(BUILD) -j $(JOBS) --target bidules-cli $(if $(HAS_DISPLAY),bidules)
	@if [ -z "$(HAS_DISPLAY)" ]; then \
	  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the first run of 200 steps to bidules.gif instead."; \
	  ./$(BUILD)/bidules-cli --steps 200 --gif bidules.gif $(if $(SEED),--seed $(SEED)) && \
	  echo "Wrote bidules.gif"; \
	else \
	  ./$(BUILD)/bidules $(if $(SEED),--seed $(SEED)); \
	fi

# The programs, the desktop's entry, icon, metainfo and manual pages, and the
# sample picture, under PREFIX, and the Python module where PREFIX's Python
# looks (DESTDIR is honoured for staging).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages, here: bidules_VERSION_ARCH.deb, and beside it
# python3-bidules_VERSION_ARCH.deb, the module for Debian's python3 (unless the
# build leaves the module out): apt install ./bidules_*.deb ./python3-bidules_*.deb
package: build
	rm -f $(BUILD)/*.deb
	cd $(BUILD) && cpack --config CPackConfig.cmake
	cp $(BUILD)/*.deb .

# The packages installed on this machine with apt-get, checked as installed,
# the program started and the module imported by Debian's python3 from another
# folder, then removed: nothing of them may remain.
package-check: package
	DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq ./$$(cd $(BUILD) && ls bidules_*.deb) \
	  ./$$(cd $(BUILD) && ls python3-bidules_*.deb)
	dpkg-query -L bidules python3-bidules >$(BUILD)/package-files.txt
	tests/install_test.sh --prefix /usr exemple.bmp
	@d=$$(mktemp -d); \
	where=$$(cd $$d && /usr/bin/python3 -c "import bidules; print(bidules.__file__)"); \
	steps=$$(cd $$d && /usr/bin/python3 -c "import bidules; f=bidules.Flock(seed=1); f.step(3); print(f.steps)"); \
	rmdir $$d; \
	case "$$where" in /usr/lib/python3/dist-packages/bidules.*.so) ;; \
	  *) echo "python3 imports bidules from '$$where', not from the package"; exit 1 ;; esac; \
	[ "$$steps" = 3 ] || { echo "the packaged module's flock made '$$steps' steps, not 3"; exit 1; }; \
	echo "ok: from another folder, python3 imports the packaged module and steps a flock"
	DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get remove --purge -y -qq bidules python3-bidules
	@left=$$(while read -r f; do [ -e "$$f" ] && [ ! -d "$$f" ] && echo "$$f"; done <$(BUILD)/package-files.txt); \
	if [ -n "$$left" ]; then echo "left after removal:" $$left; exit 1; fi; \
	echo "package-check: installed, started, imported, removed cleanly"

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# sanitize-build, tsan-build, arm64-build and fuzz-build build what the
# configuration's target then runs (CI builds them ahead, beside the tests).
sanitize-build: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DBIDULES_SANITIZE=ON -DBIDULES_BENCH=OFF $(CMAKE_OPTIONS)
	cmake --build $(ASAN) -j $(JOBS)

# LeakSanitizer's own tracer, which stops every thread to look at the memory,
# has crashed at a program's exit while Mesa's threads were ending (seen once
# under load, in a test that had passed): only when that is what went wrong,
# the failed tests run once more, and must pass then.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
               UBSAN_OPTIONS=print_stacktrace=1
sanitize: sanitize-build
	@{ $(SANITIZE_ENV) ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS); echo $$? > $(ASAN)/ctest.status; } \
	  | tee $(ASAN)/ctest.log; st=$$(cat $(ASAN)/ctest.status); \
	if [ "$$st" != 0 ] && grep -q "Tracer caught signal" $(ASAN)/ctest.log; then \
	  echo "LeakSanitizer's tracer crashed: the failed tests once more"; \
	  $(SANITIZE_ENV) ctest --test-dir $(ASAN) --rerun-failed --output-on-failure; st=$$?; \
	fi; exit $$st

# The tests labelled threads, built with ThreadSanitizer; without the window and
# the benchmarks, to keep the build small, and without the plots: Qt's thread
# pool, which draws them, synchronises in code the sanitizer does not see, and
# it reports races there that are none.
# Only the executables of those tests are built (and the tool that test_cli
# starts); bounded, as under the emulator: the million bidules of test_cli, which
# no thread shares, take two minutes under the sanitizer and run in the others.
TSAN_TARGETS = test_threads test_parallel test_run test_cli bidules-cli test_models_core test_vicsek test_couzin
tsan-build: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBIDULES_TSAN=ON -DBIDULES_WINDOW=OFF \
	  -DBIDULES_BENCH=OFF -DBIDULES_PLOT=OFF $(CMAKE_OPTIONS)
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TARGETS)

tsan: tsan-build
	BIDULES_BOUNDED=1 ctest --test-dir $(TSAN) -L threads --output-on-failure --no-tests=error -j $(JOBS)

# The bitmap reader and the checkpoint reader under libFuzzer with ASan and
# UBSan, FUZZ_SECONDS each: the first seeded with the public BMP suite (when it
# lies beside the project) and its kept regression cases, the second with the
# small checkpoints and the cases kept in tests/checkpoint-regressions.
FUZZ_SECONDS ?= 60
BMPSUITE     ?= ../shared/bmpsuite
FUZZ_FLAGS    = -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
                -Wall -Wextra $(if $(filter ON,$(WERROR)),-Werror)
FUZZ_RUN      = -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -malloc_limit_mb=600 -timeout=10 \
                -print_final_stats=1
CHECKPOINT_SOURCES = checkpoint/checkpoint.cpp checkpoint/crc32.cpp whole_file/whole_file.cpp flock/state.cpp flock/store.cpp flock/flock.cpp \
                     flock/check.cpp flock/settings.cpp platform/rtl/rtl.cpp ext/softext.cpp
# The sources are compiled JOBS at a time, each object again only when its
# source or a header it reads changed; the two fuzzers run side by side, each
# on a processor of its own, and each one's report follows, in full when it failed.
FUZZ_INCLUDES = -Iplatform/bmp/include -Icheckpoint/include -Iwhole_file/include -Iflock/include -Iflock/internal -Iflock -Iplatform/rtl/include -Iext/include
FUZZ_OBJ      = build-fuzz/obj
FUZZ_BITMAP_OBJECTS     = $(patsubst %.cpp,$(FUZZ_OBJ)/%.o,platform/bmp/bitmap.cpp tests/fuzz_bitmap.cpp)
FUZZ_CHECKPOINT_OBJECTS = $(patsubst %.cpp,$(FUZZ_OBJ)/%.o,$(CHECKPOINT_SOURCES) tests/fuzz_checkpoint.cpp)
$(FUZZ_OBJ)/%.o: %.cpp
	@mkdir -p $(@D)
	clang++ $(FUZZ_FLAGS) -ffp-contract=off $(FUZZ_INCLUDES) -MMD -MP -c $< -o $@
-include $(FUZZ_BITMAP_OBJECTS:.o=.d) $(FUZZ_CHECKPOINT_OBJECTS:.o=.d)
build-fuzz/fuzz_bitmap: $(FUZZ_BITMAP_OBJECTS)
	clang++ $(FUZZ_FLAGS) $^ -o $@
build-fuzz/fuzz_checkpoint: $(FUZZ_CHECKPOINT_OBJECTS)
	clang++ $(FUZZ_FLAGS) $^ -lz -o $@

fuzz-build: deps
	$(MAKE) --no-print-directory -j $(JOBS) build-fuzz/fuzz_bitmap build-fuzz/fuzz_checkpoint DEPS=0

fuzz: fuzz-build
	mkdir -p build-fuzz/corpus build-fuzz/corpus-checkpoint
	if [ -d "$(BMPSUITE)" ]; then cp -n $(BMPSUITE)/*/*.bmp build-fuzz/corpus/ 2>/dev/null || true; fi
	cp -n tests/bitmap-regressions/* build-fuzz/corpus/ 2>/dev/null || true
	cp -n tests/checkpoint-regressions/*.bidules build-fuzz/corpus-checkpoint/ 2>/dev/null || true
	@echo "fuzzing the bitmap reader and the checkpoint reader, $(FUZZ_SECONDS) s each, side by side"
	@./build-fuzz/fuzz_bitmap $(FUZZ_RUN) -artifact_prefix=build-fuzz/ build-fuzz/corpus \
	  >build-fuzz/bitmap.log 2>&1 & b=$$!; \
	./build-fuzz/fuzz_checkpoint $(FUZZ_RUN) -artifact_prefix=build-fuzz/checkpoint- build-fuzz/corpus-checkpoint \
	  >build-fuzz/checkpoint.log 2>&1 & c=$$!; \
	st=0; for f in bitmap:$$b checkpoint:$$c; do \
	  if wait $${f#*:}; then echo "== fuzz_$${f%%:*}: no fault"; tail -n 12 build-fuzz/$${f%%:*}.log; \
	  else st=1; echo "== fuzz_$${f%%:*} FAILED"; tail -n 80 build-fuzz/$${f%%:*}.log; fi; \
	done; exit $$st

# Long runs under the invariant checker (about three minutes); soak-short, CI's,
# the same runs at a fifth of the steps and a million bidules for ten million.
soak: build
	tests/soak.sh ./$(BUILD)/bidules-cli

soak-short: build
	tests/soak.sh ./$(BUILD)/bidules-cli --short

bench: build
	./$(BUILD)/bench/bench_step --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	./$(BUILD)/bench/bench_measures --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	./$(BUILD)/bench/bench_window --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	[ ! -x ./$(BUILD)/bench/bench_video ] || ./$(BUILD)/bench/bench_video
	[ ! -x ./$(BUILD)/bench/bench_view3d ] || ./$(BUILD)/bench/bench_view3d --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

# What the Python module adds to the engine's step, and two flocks on two threads.
bench-python: build
	$(PYTHON) bench/bench_python.py --build $(BUILD)

# The page: emscripten works offline from a cache of its own inside the build
# folder, started as a copy of Debian's prebuilt libraries (a first build that
# fills an empty one takes minutes).
WEB_ENV = EM_CACHE=$(abspath $(WEB))/emcache EM_FROZEN_CACHE= NODE_PATH=/usr/share/nodejs
web: deps web-node
	@if [ ! -d $(WEB)/emcache ]; then \
	  mkdir -p $(WEB) && if [ -d /usr/share/emscripten/cache ]; then \
	    cp -a /usr/share/emscripten/cache $(WEB)/emcache; else mkdir $(WEB)/emcache; fi; \
	fi
	@[ -f $(WEB)/CMakeCache.txt ] || $(WEB_ENV) emcmake cmake -S . -B $(WEB) -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTIONS)
	$(WEB_ENV) cmake --build $(WEB) -j $(JOBS)
	@echo "The page is in $(WEB)/page (make serve serves it)"

# The browser test's packages, pinned by web/package-lock.json.
web-node: deps web/node_modules/.package-lock.json
web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund

serve: web
	@echo "Serving the page at http://127.0.0.1:$(PORT)/ (Ctrl-C stops it)"
	@python3 -m http.server $(PORT) --bind 127.0.0.1 --directory $(WEB)/page

# The time of a step of the page in headless chromium (the benchmark page).
bench-web: web web-node
	node web/test/bench.mjs $(WEB)/page 2000

# The software extended type against the x87 on tens of millions of operands
# per operation (make test runs the same comparisons on a few hundred thousand).
EXT_CASES ?= 5000000
test-ext-long: build
	BIDULES_EXT_CASES=$(EXT_CASES) ./$(BUILD)/tests/test_ext

# The tool's option table in docs/tool.md, rewritten from the tool's own
# (the test docs_tool_options fails while the two differ).
.PHONY: docs-options
docs-options: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target bidules-cli-manual
	./$(BUILD)/bidules-cli-manual write-table docs/tool.md

# The cross compiler, qemu, GoogleTest's sources, and the arm64 builds of the
# image libraries the tool links. Those are downloaded and unpacked into the
# build folder, not installed: installing another architecture's packages would
# upgrade the machine's own to match. The architecture is added to apt only for
# the download.
arm64-deps: deps
ifneq ($(DEPS),0)
	$(call apt_install,$(ARM64_PACKAGES))
endif
	@if [ ! -f $(ARM64)/libs/.unpacked ]; then \
	  rm -rf $(ARM64)/debs $(ARM64)/libs && mkdir -p $(ARM64)/debs $(ARM64)/libs && chmod 777 $(ARM64)/debs && \
	  added=; \
	  if ! dpkg --print-foreign-architectures | grep -qx arm64; then $(SUDO) dpkg --add-architecture arm64; added=1; fi; \
	  $(SUDO) apt-get update -qq; \
	  (cd $(ARM64)/debs && apt-get download -qq $(ARM64_LIBS:%=%:arm64)); status=$$?; \
	  if [ -n "$$added" ]; then $(SUDO) dpkg --remove-architecture arm64; fi; \
	  [ $$status = 0 ] || exit 1; \
	  for d in $(ARM64)/debs/*.deb; do dpkg-deb -x $$d $(ARM64)/libs || exit 1; done; \
	  rm -f $(ARM64)/libs/usr/lib/aarch64-linux-gnu/*.so*; \
	  touch $(ARM64)/libs/.unpacked; \
	fi

# The engine, the tool and their tests cross-built for arm64, run under qemu;
# then the tool's dumps there against this machine's, byte for byte. Bounded
# (ARM64_BOUNDED=1, CI's): the sweep over every float takes a sample and the
# largest flocks and the kill test are left to the native builds, about four
# minutes of the emulator's; test-arm64-long runs them all (about ten).
ARM64_BOUNDED ?= 1
arm64-build: arm64-deps
	cmake -S . -B $(ARM64) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DBIDULES_ARM64_LIBS=$(CURDIR)/$(ARM64)/libs -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBIDULES_WINDOW=OFF -DBIDULES_BENCH=OFF $(CMAKE_OPTIONS)
	cmake --build $(ARM64) -j $(JOBS)

test-arm64: arm64-build build
	BIDULES_BOUNDED=$(ARM64_BOUNDED) ctest --test-dir $(ARM64) --output-on-failure -j $(JOBS)
	@for run in "--seed 7 --steps 200" "--seed 1 --count 3000 --steps 30" \
	  "--model vicsek --seed 3 --count 400 --size 10x10 --steps 40 --threads 3" \
	  "--model vicsek --seed 4 --count 300 --size 6x6x6 --steps 20 --set noise-kind=vectorial" \
	  "--model couzin --seed 2 --count 80 --steps 30 --threads 2"; do \
	  ./$(BUILD)/bidules-cli $$run --quiet --dump $(ARM64)/dump-x86-64.csv && \
	  $(ARM64)/bidules-cli-emulated $$run --quiet --dump $(ARM64)/dump-arm64.csv && \
	  cmp $(ARM64)/dump-x86-64.csv $(ARM64)/dump-arm64.csv && \
	  echo "arm64 dump of $$run: the same bytes as x86-64's" || exit 1; \
	done
	@# A checkpoint made on one machine carries on on the other to the same flock.
	@a=$(ARM64); x86=./$(BUILD)/bidules-cli; arm=$$a/bidules-cli-emulated; \
	$$x86 --seed 5 --steps 100 --quiet --checkpoint $$a/whole.bidules && \
	$$x86 --seed 5 --steps 60 --quiet --checkpoint $$a/x86-64.bidules && \
	$$arm --seed 5 --steps 60 --quiet --checkpoint $$a/arm64.bidules && \
	cmp $$a/x86-64.bidules $$a/arm64.bidules && \
	$$arm --resume $$a/x86-64.bidules --steps 40 --quiet --checkpoint $$a/x86-64-on-arm64.bidules && \
	$$x86 --resume $$a/arm64.bidules --steps 40 --quiet --checkpoint $$a/arm64-on-x86-64.bidules && \
	cmp $$a/whole.bidules $$a/x86-64-on-arm64.bidules && cmp $$a/whole.bidules $$a/arm64-on-x86-64.bidules && \
	echo "checkpoints: the same bytes on both, and each resumed on the other ends on the uninterrupted run's"

test-arm64-long:
	$(MAKE) test-arm64 ARM64_BOUNDED=0

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(WEB) $(ARM64) build-fuzz bidules_*.deb python3-bidules_*.deb web/node_modules


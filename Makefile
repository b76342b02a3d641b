# Set-up is idempotent: each target installs only what is missing.
PYTHON ?= python3
BUILD_DIR ?= build/core
APT_PACKAGES := libre2-dev libgtest-dev libbenchmark-dev pkg-config ninja-build cmake lua5.4
PIP_PACKAGES := pytest scikit-build-core pyrsistent mypy hypothesis
# The fuzz targets: Debian's clang with libFuzzer; llvm-14 has the symbolizer.
FUZZ_APT_PACKAGES := clang-14 libfuzzer-14-dev libclang-rt-14-dev llvm-14 libre2-dev pkg-config \
  ninja-build cmake
FUZZ_CXX ?= clang++-14
FUZZ_SECONDS ?= 60

.PHONY: deps build python test demo bench sanitize fuzz clean

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; fi
	@missing=""; for p in $(PIP_PACKAGES); do \
	  $(PYTHON) -m pip show $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then $(PYTHON) -m pip install -q $$missing; fi

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR)

python: deps
	$(PYTHON) -m pip install -q --no-build-isolation .

test: build python
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2
	$(PYTHON) -m pytest -q tests/python

demo: python
	$(PYTHON) examples/demo.py

bench: build python
	$(PYTHON) bench/run.py

sanitize: deps
	cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON \
	  -DQUORVEL_BENCH=OFF
	cmake --build build/sanitize
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/sanitize --output-on-failure -j2

# Each fuzz target runs FUZZ_SECONDS from its seed corpus (fuzz/corpus/).
fuzz:
	@missing=""; for p in $(FUZZ_APT_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; fi
	cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	cmake --build build/fuzz
	ASAN_SYMBOLIZER_PATH=$$(dirname $$(readlink -f $$(command -v $(FUZZ_CXX))))/llvm-symbolizer \
	  fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build

# Thin wrapper over CMake; see README.md.
JOBS ?= $(shell nproc)
BUILD := build
TEST_BUILD := build-test
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
# A compiler cache, where one is installed, makes rebuilds after a branch switch cheap.
CCACHE := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: demo test bench build fuzz format format-check clean deps

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTALV_TESTS=OFF $(CCACHE)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALV_SANITIZE=ON $(CCACHE)
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@set -e; found=0; for b in $(BUILD)/bench/*; do \
	  [ -x "$$b" ] || continue; \
	  found=1; \
	  echo "== $$(basename $$b)"; \
	  "$$b" --benchmark_counters_tabular=true; \
	done; \
	if [ $$found = 0 ]; then echo "no benchmarks were built (is libbenchmark-dev installed?)"; exit 1; fi

# The sources, tracked or new, that clang-format keeps in shape.
SOURCES = git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h'

# Every fuzz target for FUZZ_SECONDS on its seed corpus; a clang build of its own.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALV_FUZZ=ON -DTALV_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CCACHE)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	fuzz/run fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	$(SOURCES) | xargs clang-format -i

format-check: deps
	$(SOURCES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD)

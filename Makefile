# Front door. `make run` builds and starts Vorn; `make test` builds and runs every test.
# Both install what a fresh Debian 12 machine lacks first (scripts/install-deps).
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-native test-ui test-e2e test-smoke bench clean

deps:
	scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	scripts/run-vorn build/release/src/platform/linux/vorn

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test: build-asan
	scripts/run-tests

bench: build
	scripts/run-benchmarks build/release

clean:
	rm -rf build ui/dist

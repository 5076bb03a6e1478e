# Thin wrapper over the CMake presets: the two commands a newcomer needs are `make run` and `make check`.
JOBS ?= $(shell nproc)

.PHONY: deps configure build run check bench clean

deps:
	scripts/install-deps

configure:
	cmake --preset dev

build: configure
	cmake --build --preset dev -j $(JOBS)

# Builds everything and starts the on-air player.
run: deps build
	scripts/run-player

# Builds everything and runs the whole test suite inside the test rig (PulseAudio null sinks + Xvfb + D-Bus).
check: deps build
	scripts/test-rig dbus-run-session -- ctest --preset dev -j $(JOBS) --timeout 300

bench: deps
	cmake --preset bench && cmake --build --preset bench -j $(JOBS)

clean:
	rm -rf build build-bench

# Thin wrapper over the CMake presets: the two commands a newcomer needs are `make run` and `make check`.
JOBS ?= $(shell nproc)

.PHONY: deps configure build run check check-sanitizers build-sanitizers run-sanitizers check-layering check-format bench clean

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
# The sanitizer builds compile meanwhile, at the lowest priority, beside the unit and window tests: those spend
# most of their time waiting, and the builds take only the processor time they leave. The audio tests run after
# that, half of them on each rig, with the machine to themselves as the sanitizer stage's always had it: they hear
# whether the sound went on without a gap, and on a 2-core CI machine, beside a compiler and a window test, one
# heard 0.3 s of silence in a crossfade that passes alone (a stall of the machine, not of the code).
check: deps build
	$(MAKE) check-layering
	$(MAKE) check-format
	@echo "make check: the sanitizer builds compile beside the unit and window tests (their output: build/sanitizer-builds.log)"
	@nice -n 19 $(MAKE) --no-print-directory build-sanitizers >build/sanitizer-builds.log 2>&1 & builder=$$!; \
	  tests=0; scripts/test-rig dbus-run-session -- ctest --preset dev -j $(JOBS) --timeout 300 -LE gst || tests=$$?; \
	  if ! wait $$builder; then \
	    tail -n 60 build/sanitizer-builds.log; echo "make check: the sanitizer builds failed" >&2; exit 1; \
	  fi; \
	  echo "make check: the audio tests, alone, half of them on each rig"; \
	  scripts/test-rig dbus-run-session -- scripts/on-both-rigs --ctest --preset dev --timeout 300 -L gst || tests=$$?; \
	  exit $$tests
	$(MAKE) run-sanitizers

# The readers of outside file formats (audio headers, slot/grid/button files, the settings file and
# its writer, report logs, backup archives and their Deflate64 streams) once more under
# AddressSanitizer and UBSan: odd or hostile files and long device names must never make them fault.
# Then the on-air player itself: ov-estudio is built so, and its engine and sequencer (decks, crossfades,
# breaks, events, stream entries, the processor in its pipelines) play on the test rig's null sinks, so
# GStreamer's streaming threads meet the main loop's under the sanitizers; in two halves, one on each rig.
check-sanitizers: build-sanitizers
	$(MAKE) run-sanitizers

build-sanitizers:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) \
	  --target ovpautaje_unit_tests informes_unit_tests archive_reader_tests ov-estudio estudio_gst_tests
	# Streaming threads racing the main thread's settings hand-over, under ThreadSanitizer.
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target processor_race_tests

run-sanitizers:
	ASAN_OPTIONS=detect_leaks=0 build-asan/tests/ovpautaje_unit_tests
	ASAN_OPTIONS=detect_leaks=0 build-asan/tests/informes_unit_tests
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 tests/archive_reader_tests
	scripts/test-rig dbus-run-session -- env ASAN_OPTIONS=detect_leaks=0 \
	  scripts/on-both-rigs build-asan/tests/estudio_gst_tests
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/processor_race_tests

# Fails when the folders of src/estudio include each other in a cycle, naming the include lines that close it.
# Needs no build.
check-layering:
	scripts/check-layering

# Fails when clang-format 14 would change a C or C++ file under the project's .clang-format, listing the
# files; `scripts/check-format --fix` rewrites them. Needs no build.
check-format:
	scripts/check-format

bench: deps
	cmake --preset bench && cmake --build --preset bench -j $(JOBS)

clean:
	rm -rf build build-bench build-asan build-tsan

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-layers.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=ON -DNV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" -j"$(nproc)" --output-on-failure --timeout 300

# A second build with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# runs the shared-variable and expression tests, the FLU and JSON readers, the
# IPC library, the agent booted for its service requests, the crypt tools and the
# mail store's files: any finding fails the run.
# Unoptimised and with line tables only: the sanitizers' reports need no more,
# and the build costs far less.
SAN_BUILD=${SAN_BUILD_DIR:-build-asan}
SAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
SAN_OPT="-O0 -g1 -DNDEBUG"
SAN_TARGETS=(loomtypes_types_test varbank_store_test varbank_threads_test varbank_factory_test
  blueprinter_interpreter_test blueprinter_blueprinter_test blueprinter_naming_test parsewright_parsewright_test
  evalon_evalon_test loomwidgets_views_test fuzz_expression fuzz_evalon
  kw_records_C_KWFLU_test kelipc_kelipc_test fuzz_flu fuzz_flu_reply fuzz_json fuzz_remote_server
  kw_centre_C_KWServer_test kw_commands_Crypt_test fuzz_crypt_file fuzz_mail_file fuzz_mail_store)
cmake -S . -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=ON -DNV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$SAN_FLAGS" -DCMAKE_C_FLAGS="$SAN_FLAGS" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$SAN_OPT" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$SAN_OPT" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$SAN_BUILD" -j"$(nproc)" --target "${SAN_TARGETS[@]}"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
for t in "${SAN_TARGETS[@]}"; do
  case "$t" in
    fuzz_*) "$SAN_BUILD/fuzz/$t" "fuzz/corpus/${t#fuzz_}" ;;
    *) "$SAN_BUILD/tests/$t" ;;
  esac
done

#!/usr/bin/env bash
# setup.sh run|test|build [extra ctest arguments]
#   build  installs the missing Debian packages of scripts/packages.txt and builds
#          the default configuration (RelWithDebInfo) into build/default.
#   run    as build, then starts the application.
#   test   installs what is missing, builds the sanitizer configuration
#          (AddressSanitizer + UndefinedBehaviorSanitizer) into build/test and runs
#          every test through CTest. Without extra arguments it then runs the
#          floating-point tests a second time on another OpenBLAS kernel than
#          the machine's (see float_tests_on_another_kernel). The exit status is
#          non-zero iff a run failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-build}
[ $# -gt 0 ] && shift

install_missing() {
  local missing=()
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$here/scripts/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

# The test suites whose results are floating-point sums that OpenBLAS computes:
# the tensor layer, the encoder, the embedders and the vector index.
float_suites='TensorOpsTest|TensorTest|BufferPoolTest|BertEncoderTest|PoolingTest|SafeTensorsTest|EncoderConfigurationTest'
float_suites+='|HashedTokenEmbedding|ContextualEmbeddingProvider|WordEmbedding|Embedder|EmbedderConcurrency|TextEmbedding'
float_suites+='|MLX.*|SharedEmbedder.*|ReembedPass.*|EmbedderBakeoff.*|EmbedderFactory.*'
float_suites+='|VectorIndex|Retriever|IndexAndSearch'

# The OpenBLAS kernel family this machine uses: OPENBLAS_CORETYPE when set,
# else what OpenBLAS reports choosing for the processor.
own_kernel() {
  if [ -n "${OPENBLAS_CORETYPE:-}" ]; then echo "$OPENBLAS_CORETYPE"; return; fi
  OPENBLAS_VERBOSE=2 "$here/build/test/tests/quarn_tests_Platform" --gtest_list_tests 2>&1 >/dev/null |
    sed -n 's/^Core: *//p' | head -n 1 || true
}

# A kernel family other than `own` that this processor runs: Prescott, the
# generic SSE3 one, or Haswell (AVX2 and FMA) when Prescott is the machine's.
another_kernel() {
  local own=$1
  if [ "${own,,}" != prescott ]; then echo Prescott; return; fi
  if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo; then echo Haswell; fi
}

# Runs the floating-point suites again on another kernel, so that a test that
# holds only for the sums of this machine's kernel fails here too.
float_tests_on_another_kernel() {
  local own other
  own=$(own_kernel)
  other=$(another_kernel "${own:-unknown}")
  if [ -z "$other" ]; then
    echo "setup: no second OpenBLAS kernel for this processor (its own: ${own:-unknown}); skipped" >&2
    return 0
  fi
  echo "setup: the floating-point tests again with OPENBLAS_CORETYPE=$other (this machine's kernel: ${own:-unknown})"
  OPENBLAS_CORETYPE=$other ctest --output-on-failure --timeout 600 -j "$(jobs)" -R "^($float_suites)\."
}

# Presets are read from the working folder's CMakePresets.json, so both steps
# run from this tree: called from another checkout, `cmake --build --preset`
# would build that checkout's tree instead.
configure_and_build() {
  local preset=$1
  (cd "$here" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(jobs)")
}

install_missing
case "$mode" in
  build) configure_and_build default ;;
  run)
    configure_and_build default
    exec "$here/build/default/bin/quarn-app" ;;
  test)
    configure_and_build test
    cd "$here/build/test"
    status=0
    ctest --output-on-failure --timeout 600 -j "$(jobs)" "$@" || status=$?
    if [ $# -eq 0 ]; then float_tests_on_another_kernel || status=$?; fi
    exit "$status" ;;
  *) echo "usage: setup.sh run|test|build" >&2; exit 2 ;;
esac

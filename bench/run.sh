#!/usr/bin/env bash
# run.sh [BUILD_DIR]: builds the benchmarks in their own tree, runs them and
# prints, for each pair below, the time of the first over the time of the second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}

# One pair per line: executable, measured benchmark, baseline benchmark, the
# highest ratio allowed and, optionally, the number of repetitions (5 when left
# out; short, I/O-bound pairs take more to steady their median on a busy machine).
pairs=(
  "bench_log BM_LogFileText_PutMessage BM_PlainAppend 1.3 15"
  "bench_config BM_Config_KivXml BM_Config_LibXml2 1.3"
  "bench_interpreter BM_Run_flat_1 BM_Xmllint_flat_1 1.5"
  "bench_interpreter BM_Run_flat_10 BM_Xmllint_flat_10 1.5"
  "bench_interpreter BM_Run_flat_50 BM_Xmllint_flat_50 1.5"
  "bench_interpreter BM_Run_nested_1 BM_Xmllint_nested_1 1.5"
  "bench_interpreter BM_Run_nested_10 BM_Xmllint_nested_10 1.5"
  "bench_interpreter BM_Run_nested_50 BM_Xmllint_nested_50 1.5"
  "bench_interpreter BM_RunPerElement_flat_50 BM_RunPerElement_flat_1 1.2"
  "bench_interpreter BM_RunPerElement_nested_50 BM_RunPerElement_nested_1 1.2"
  "bench_dbus BM_ProxyModuleName BM_BareEmptyCall 1.5"
)

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_BENCH=ON \
  -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_UI=ON >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target \
  $(printf '%s\n' "${pairs[@]}" | awk '{print $1}' | sort -u) bench_stalls >/dev/null

status=0
for pair in "${pairs[@]}"; do
  read -r exe measured baseline limit repetitions <<<"$pair"
  # A name may carry suffixes such as "/iterations:2/manual_time".
  out=$("$dir/bin/$exe" --benchmark_filter="^($measured|$baseline)(/.*)?\$" \
    --benchmark_repetitions="${repetitions:-5}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_time_unit=ns 2>/dev/null)
  echo "$out" | grep -E '_median' || true
  # Median wall time of each side.
  median='{ name = $1; if (sub(/_median$/, "", name)) { sub(/\/.*/, "", name); if (name == n) print $2 } }'
  m=$(echo "$out" | awk -v n="$measured" "$median")
  b=$(echo "$out" | awk -v n="$baseline" "$median")
  ratio=$(awk -v m="$m" -v b="$b" 'BEGIN {printf "%.3f", m / b}')
  verdict=$(awk -v r="$ratio" -v l="$limit" 'BEGIN {print (r <= l) ? "ok" : "TOO SLOW"}')
  echo "ratio $measured / $baseline = $ratio (limit $limit) $verdict"
  [[ $verdict == ok ]] || status=1
done
# The window's longest event-loop stalls: figures with their limits.
"$dir/bin/bench_stalls" || status=1
exit $status

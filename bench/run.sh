#!/usr/bin/env bash
# run.sh [BUILD_DIR]: builds the benchmarks in their own tree, runs them and
# prints, for each pair below, the time of the first over the time of the
# second, and for each check, a counter against its limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}

# One pair per line: executable, measured benchmark, baseline benchmark, the
# highest ratio allowed and, optionally, the number of repetitions (5 when left
# out; short, I/O-bound pairs take more to steady their median on a busy machine).
pairs=(
  "bench_log BM_LogFileText_PutMessage BM_PlainAppend 1.3 15"
  "bench_config BM_Config_KivXml BM_Config_LibXml2 1.3"
  "bench_interpreter BM_ZemRun_flat_1 BM_XmllintStream_flat_1 1.6"
  "bench_interpreter BM_ZemRun_flat_10 BM_XmllintStream_flat_10 1.7"
  "bench_interpreter BM_ZemRun_flat_50 BM_XmllintStream_flat_50 1.7"
  "bench_interpreter BM_ZemRun_nested_1 BM_XmllintStream_nested_1 1.6"
  "bench_interpreter BM_ZemRun_nested_10 BM_XmllintStream_nested_10 1.6"
  "bench_interpreter BM_ZemRun_nested_50 BM_XmllintStream_nested_50 1.6"
  "bench_interpreter BM_ZemRunPerElement_flat_50 BM_ZemRunPerElement_flat_1 1.2"
  "bench_interpreter BM_ZemRunPerElement_nested_50 BM_ZemRunPerElement_nested_1 1.2"
  "bench_language BM_Language_flat_10 BM_XmllintNoout_flat_10 2.0"
  "bench_startup BM_Start_ZemDeveloper BM_Start_BareWidgets 1.5"
  "bench_startup BM_Start_ZemDeveloper_LargeTexts BM_Start_ZemDeveloper 5"
  "bench_dbus BM_ProxyModuleName BM_BareEmptyCall 1.5"
)

# One check per line: executable, benchmark, counter and the highest value
# allowed; or executable, benchmark, counter, "/", baseline benchmark and the
# highest ratio allowed. The value is the median over the repetitions (3, or
# the number at the end after "x").
checks=(
  "bench_interpreter BM_ZemRun_flat_50 peak_mb 32"
  "bench_interpreter BM_ZemRun_nested_50 peak_mb 32"
  "bench_interpreter BM_ZemRun_flat_50 peak_mb / BM_ZemRun_flat_10 1.10"
  "bench_interpreter BM_ZemRun_nested_50 peak_mb / BM_ZemRun_nested_10 1.10"
  "bench_language BM_LanguageComplete_flat_10 completion_ms 50"
  "bench_window BM_WindowRun_flat_50 longest_gap_ms 100 x1"
  "bench_window BM_WindowRun_flat_50 budget_ratio 1.0 x1"
  "bench_window BM_WindowRun_flat_50 missing_reports 0 x1"
  "bench_window BM_WindowStep_flat_10 longest_step_ms 20 x1"
  "bench_window BM_LogFilterTyping longest_gap_ms 50"
  "bench_window BM_FindBar_flat_11 undo_gap_ms 100 x1"
  "bench_window BM_FindBar_flat_11 redo_gap_ms 100 x1"
  "bench_tasks BM_TasksPage_10000 longest_gap_ms 100 x1"
  "bench_startup BM_Start_ZemDeveloper peak_mb / BM_Start_BareWidgets 1.5"
)

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_BENCH=ON \
  -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_UI=ON >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target \
  $( (printf '%s\n' "${pairs[@]}"; printf '%s\n' "${checks[@]}") | awk '{print $1}' | sort -u) bench_stalls bench_recovery \
  >/dev/null

echo "load before: $(uptime)"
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

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for check in "${checks[@]}"; do
  read -r -a words <<<"$check"
  repetitions=3
  if [[ ${words[-1]} == x* ]]; then
    repetitions=${words[-1]#x}
    unset 'words[-1]'
  fi
  exe=${words[0]}
  benchmark=${words[1]}
  counter=${words[2]}
  baseline=
  if [[ ${words[3]} == / ]]; then
    baseline=${words[4]}
    limit=${words[5]}
  else
    limit=${words[3]}
  fi
  # Checks of the same runs share them.
  json="$results/$exe-$benchmark-$baseline-$repetitions.json"
  [[ -f $json ]] || "$dir/bin/$exe" --benchmark_filter="^($benchmark${baseline:+|$baseline})(/.*)?\$" \
    --benchmark_repetitions="$repetitions" --benchmark_out="$json" \
    --benchmark_out_format=json >/dev/null 2>&1 || true
  # The median of the counter over the repetitions of each benchmark.
  values=$(python3 - "$json" "$counter" "$benchmark" "$baseline" <<'EOF'
import json, statistics, sys
path, counter, names = sys.argv[1], sys.argv[2], [n for n in sys.argv[3:] if n]
runs = json.load(open(path))["benchmarks"]
for name in names:
    values = [r[counter] for r in runs
              if r.get("run_type") == "iteration" and r["name"].split("/")[0] == name
              and counter in r]
    print(statistics.median(values) if values else "nan")
EOF
)
  value=$(echo "$values" | sed -n 1p)
  if [[ -n $baseline ]]; then
    base=$(echo "$values" | sed -n 2p)
    shown=$(awk -v v="$value" -v b="$base" 'BEGIN {printf "%.3f", v / b}')
    label="$counter $benchmark / $baseline = $value / $base = $shown"
  else
    shown=$value
    label="$counter $benchmark = $shown"
  fi
  verdict=$(awk -v r="$shown" -v l="$limit" 'BEGIN {print (r != "nan" && r <= l) ? "ok" : "OVER"}')
  echo "$label (limit $limit) $verdict"
  [[ $verdict == ok ]] || status=1
done
# The window's longest event-loop stalls: figures with their limits.
"$dir/bin/bench_stalls" || status=1
# The window's peak memory restoring a 100 MB recovery copy, and the same
# text as one comment for comparison: at most three times the text.
"$dir/bin/bench_recovery" 100 || status=1
"$dir/bin/bench_recovery" 100 --comment || status=1
echo "load after: $(uptime)"
exit $status

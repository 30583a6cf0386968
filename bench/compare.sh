#!/usr/bin/env bash
# Runs a benchmark program with its benchmarks randomly interleaved and repeated,
# then prints, for each pair "ours=reference", the ratio of their median times,
# and the median of every "vs_*" counter the program reports.
#
# Usage: bench/compare.sh PROGRAM [-r REPETITIONS] [-c CPU] [-t cpu|real] [PAIR...] [-- BENCHMARK ARGS...]
#   PAIR: OURS=REFERENCE[=LABEL], benchmark names as the program prints them
#         (e.g. BM_BlkTextLoad/18300=BM_RapidJsonParse/18300). Without pairs the
#         program's own pairs listed below are used.
#   -r    repetitions of every benchmark (default 9)
#   -c    pins the program to that CPU with taskset
#   -t    the time compared: CPU time of the benchmark's thread (default; steady on a
#         busy machine) or wall time (default for the programs whose reference is
#         another process: the file-search and HTTP benchmarks)
# A ratio below 1 means ours is faster. The raw JSON stays in $TMPDIR.
set -euo pipefail

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
prog=$1
shift
reps=9
cpu=""
clock=""
pairs=()
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r) reps=$2; shift 2 ;;
    -c) cpu=$2; shift 2 ;;
    -t) clock=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) usage ;;
    *) pairs+=("$1"); shift ;;
  esac
done

# The comparisons each program exists for.
default_pairs() {
  case "$(basename "$1")" in
    bench_blk_text_load)
      for n in 1100 18300 86000; do
        echo "BM_BlkTextLoad/$n=BM_RapidJsonParse/$n=BLK text load / RapidJSON parse"
        echo "BM_BlkBinaryLoad/$n=BM_BlkTextLoad/$n=BLK binary load / BLK text load"
      done ;;
    bench_bencode_bench)
      echo "BM_VyBencode_ParseWithInfoHash=BM_Libtorrent_Bdecode_Sha1=parse + info-hash / lt::bdecode + SHA-1"
      echo "BM_VyBencode_ParseAndWalk=BM_Libtorrent_BdecodeAndWalk=parse, hash and walk / the same with lt::bdecode"
      echo "BM_VyBencoder_Write=BM_Libtorrent_Bencode=write / lt::bencode" ;;
    bench_json_bench)
      for n in 0 20 2000 120000 330000; do
        echo "BM_VyJson_Parse/$n=BM_RapidJson_Parse/$n=JSON parse / RapidJSON"
      done
      for n in 0 20 2000 120000; do
        echo "BM_VyJsoner_Write/$n=BM_RapidJson_Write/$n=JSON write / RapidJSON"
      done ;;
    bench_fs_tree_bench)
      echo "BM_vy_find_files=BM_fts_walk=find files / fts walk in the same process"
      echo "BM_vy_find_files_process=BM_find_process=find files / find(1), whole processes"
      echo "BM_vy_delete_tree=BM_rm_r=delete tree / rm -r (a process)" ;;
    bench_startup_bench)
      echo "BM_LauncherStartToMessageLoop=BM_KitHostLoadsPage=exec to message loop / bare kit host loading the page"
      echo "BM_LauncherStartToMessageLoop=BM_ChromiumHeadlessDumpDom=exec to message loop / chromium --headless --dump-dom" ;;
    bench_download_bench)
      echo "BM_WebSeed_Ours=BM_WebSeed_Curl=1 GB from a loopback web seed, sync included / curl, same files (goal <= 2)"
      echo "BM_WebSeed_Ours=BM_WebSeed_Aria2c=1 GB from a loopback web seed / aria2c to its exit"
      echo "BM_Peer_Ours=BM_Peer_Aria2c=1 GB from a loopback peer / aria2c to its exit" ;;
    bench_cb_queue_bench)
      echo "BM_ScriptCbQueue_PostRun=BM_MutexDeque_PostRun=1e6 posts from 4 threads and runs / mutex-guarded std::deque" ;;
    bench_http_transfer)
      echo "BM_LargeDownload_VyHttp=BM_LargeDownload_LibcurlToMemory=1 GB to memory / bare libcurl to memory (goal reference)"
      echo "BM_LargeDownload_LibcurlToMemory=BM_LargeDownload_CurlToolDiscard=page-fault cost: keeping 1 GB / curl tool to /dev/null"
      echo "BM_SmallRequests_VyHttp=BM_SmallRequests_CurlTool=1000 small requests / one curl process" ;;
  esac
}
if [ -z "$clock" ]; then
  case "$(basename "$prog")" in
    bench_fs_tree_bench|bench_http_transfer|bench_cb_queue_bench|bench_startup_bench|bench_download_bench) clock=real ;;
    *) clock=cpu ;;
  esac
fi
if [ ${#pairs[@]} -eq 0 ]; then
  mapfile -t pairs < <(default_pairs "$prog")
fi

out=$(mktemp "${TMPDIR:-/tmp}/bench_compare_XXXXXX.json")
run=("$prog" --benchmark_enable_random_interleaving=true --benchmark_repetitions="$reps"
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "${extra[@]}")
[ -n "$cpu" ] && run=(taskset -c "$cpu" "${run[@]}")
"${run[@]}" >/dev/null

median() { # benchmark name -> median time in ns
  jq -r --arg n "$1" --arg k "${clock}_time" '.benchmarks[]
    | select((.run_name | gsub("/(iterations:[0-9]+|real_time|manual_time|min_time:[0-9.]+s?)"; "")) == $n
             and .aggregate_name == "median")
    | .[$k] * ({"ns":1,"us":1e3,"ms":1e6,"s":1e9}[.time_unit])' "$out"
}

echo "$(basename "$prog"): medians of $reps interleaved repetitions, $clock time (raw: $out)"
for pair in "${pairs[@]}"; do
  IFS='=' read -r ours ref label <<<"$pair"
  a=$(median "$ours")
  b=$(median "$ref")
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "  $ours / $ref: not measured"
    continue
  fi
  awk -v a="$a" -v b="$b" -v o="$ours" -v r="$ref" -v l="$label" \
    'BEGIN { printf "  %-44s %-40s %8.3f ms %8.3f ms  ratio %.3f  %s\n", o, r, a / 1e6, b / 1e6, a / b, l }'
done
# In-process counters (a ratio taken inside one benchmark): their medians.
jq -r '.benchmarks[] | select(.aggregate_name == "median") as $b
  | ($b | to_entries[] | select(.key | startswith("vs_")) | "  \($b.run_name) \(.key) median \(.value)")' "$out"

#!/usr/bin/env bash
# Runs a benchmark program with its benchmarks randomly interleaved and repeated,
# then prints, for each pair "ours=reference", the ratio of their median times,
# and the median of every "vs_*" counter the program reports. This is how the
# comparisons of bench/ are run and reported.
#
# Usage: bench/compare.sh PROGRAM [-r REPETITIONS] [-c CPU] [-t cpu|real] [PAIR...] [-- BENCHMARK ARGS...]
#        bench/compare.sh --check PROGRAM...
#   --check  runs nothing: checks that every default pair of each program names benchmarks
#         that the program makes (programs with no pairs listed, or not built, are passed over)
#   PAIR: OURS=REFERENCE[=LABEL], benchmark names as the program prints them
#         (e.g. BM_BlkTextLoad/18300=BM_RapidJsonParse/18300). A name without
#         arguments stands for each of its runs ("/64", "/threads:2", ...) that the
#         other side has too. Without pairs the program's own pairs listed below are
#         used; a program with none listed gets the median of each of its benchmarks.
#   -r    repetitions of every benchmark (default 9)
#   -c    pins the program to that CPU with taskset
#   -t    the time compared: CPU time of the benchmark's thread (default; steady on a
#         busy machine) or wall time (default for the programs whose reference is
#         another process: the file-search and HTTP benchmarks)
# A ratio below 1 means ours is faster. The raw JSON stays in $TMPDIR.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
checked=()
if [ "$1" = --check ]; then
  shift
  [ $# -ge 1 ] || usage
  checked=("$@")
  set -- "$1"
fi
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
    bench_many_files_bench)
      for n in 1000 10000 100000 300000 8; do
        echo "BM_ManyFiles_Ours/$n=BM_ManyFiles_Aria2c/$n=install of $n small files (8: same bytes in 8 files) / aria2c, same torrent and seed (goal <= 1.5)"
      done ;;
    bench_html_depth_bench)
      echo "BM_BoundAndParsePage=BM_GumboParsePage=depth bound and gumbo / gumbo alone, 1 MB page"
      echo "BM_BoundAndParseNested=BM_GumboParseNested=depth bound and gumbo / gumbo alone, as many nested divs as the argument" ;;
    bench_cb_queue_bench)
      echo "BM_ScriptCbQueue_PostRun=BM_MutexDeque_PostRun=1e6 posts from 4 threads and runs / mutex-guarded std::deque" ;;
    bench_http_transfer)
      echo "BM_LargeDownload_VyHttp=BM_LargeDownload_LibcurlToMemory=1 GB to memory / bare libcurl to memory (goal reference)"
      echo "BM_LargeDownload_LibcurlToMemory=BM_LargeDownload_CurlToolDiscard=page-fault cost: keeping 1 GB / curl tool to /dev/null"
      echo "BM_SmallRequests_VyHttp=BM_SmallRequests_CurlTool=1000 small requests / one curl process" ;;
    bench_formatter_bench)
      for k in Text Mixed Literal Length Vector; do
        echo "BM_Format_$k=BM_Snprintf_$k=formatter / snprintf"
      done
      echo "BM_String_Format=BM_String_Vprintf=String::format / vprintf" ;;
    bench_log_bench)
      echo "BM_LogMessageCArgs=BM_SnprintfFwrite=log line / snprintf + fwrite"
      echo "BM_LogMessageLong=BM_SnprintfFwriteLong=long log line / snprintf + fwrite" ;;
    bench_md5)
      echo "BM_EngineMd5=BM_OpenSslMd5ReusedContext=MD5 / OpenSSL, one context kept" ;;
    bench_memStreams)
      echo "BM_DynamicMemSave_LinesWarm=BM_StdVector_LinesWarm=memory save stream / std::vector"
      echo "BM_MemLoad_Reads=BM_Memcpy_Reads=memory load stream / memcpy"
      echo "BM_AsyncWriter_Lines=BM_Stdio_Lines=asynchronous file writer / stdio" ;;
    bench_mem_alloc_bench)
      echo "BM_Counted_AllocFree=BM_Malloc_Free=counted allocator / malloc + free"
      echo "BM_FrameArena_AllocFree=BM_Malloc_Free=frame arena / malloc + free"
      echo "BM_Counted_Batch=BM_Malloc_Batch=counted allocator, batch / malloc"
      echo "BM_Counted_Realloc=BM_Realloc=counted realloc / realloc" ;;
    bench_pack_load)
      echo "BM_LoadVromfsImageZstd=BM_BareZstdDecompress=pack load / bare zstd"
      echo "BM_LoadVromfsImageZlib=BM_BareZlibUncompress=pack load / bare zlib" ;;
    bench_path_strings)
      echo "BM_SimplifyPath=BM_FilesystemLexicallyNormal=simplify path / std::filesystem lexically_normal"
      echo "BM_StrIcmp=BM_Strcasecmp=case-blind compare / strcasecmp" ;;
    bench_speed_history_bench)
      echo "BM_SpeedHistoryDay=BM_CircularBufferDay=speed history / boost::circular_buffer"
      echo "BM_SpeedHistoryDay=BM_NodeListDay=speed history / node list" ;;
    bench_res_patch_bench)
      echo "BM_PatchInstall=BM_CpReflinkNever=patch install / cp --reflink=never" ;;
    bench_container_delegates_bench)
      echo "BM_Ours=BM_Lua54=array delegates / Lua 5.4" ;;
    bench_format_bench)
      echo "BM_PvFormat=BM_Snprintf=script format / snprintf" ;;
    bench_pv_class_bench)
      echo "BM_PVInstance_CreateReadWrite=BM_StdUnorderedMap_CreateReadWrite=instances / std::unordered_map"
      echo "BM_PVTable_CreateReadWrite=BM_StdUnorderedMap_CreateReadWrite=tables / std::unordered_map" ;;
    bench_pv_lexer)
      echo "BM_PivonLexer=BM_Luac54Parse=lexer / luac5.4 -p (a process)" ;;
    bench_pv_table_bench)
      echo "BM_PVTable_SetGet/string_keys=BM_StdUnorderedMap_SetGet_String=table, string keys / std::unordered_map"
      echo "BM_PVTable_SetGet/int_keys=BM_StdUnorderedMap_SetGet_Int=table, integer keys / std::unordered_map" ;;
    bench_regexp_bench)
      for k in Search WholeLine Compile; do
        echo "BM_${k}_Ours=BM_${k}_StdRegex=regular expressions / std::regex"
      done ;;
    bench_key_values_bench)
      echo "BM_VyParseKeyValues=BM_BoostIni=key-value file / boost ini parser" ;;
    bench_vySync)
      echo "BM_VyMutexLockUnlock=BM_StdRecursiveMutexLockUnlock=lock / std::recursive_mutex"
      echo "BM_VyEventSetWaitReset=BM_StdConditionSetWaitReset=event / condition variable"
      echo "BM_VyLogLine=BM_SnprintfLine=log line / snprintf" ;;
    bench_fastcheck_bench)
      echo "BM_FastCheck_100k=BM_Find_SizeAndTime_100k=fast check / find -printf (a process)" ;;
    bench_manifest_bench)
      echo "BM_VypManifest_Parse=BM_Libtorrent_LoadTorrentBuffer=manifest read / lt::load_torrent_buffer"
      echo "BM_VypManifest_Parse=BM_Libtorrent_TorrentInfo=manifest read / lt::torrent_info" ;;
    bench_piece_check_bench)
      echo "BM_PieceCheck_EveryCore=BM_OpenSSL_Sha1_EveryCore=piece check / OpenSSL SHA-1, every core" ;;
  esac
}
# What Google Benchmark adds to a run's name ("/iterations:5", ...), left out of the names.
options_re='/(iterations:[0-9]+|real_time|manual_time|min_time:[0-9.]+s?)'

# The comparisons a pair stands for, one "OURS REFERENCE" line each, from the run names in
# $names: a name without arguments stands for each of its runs, against the reference's run
# with the same arguments, else against the reference's only run.
expand_pair() { # ours reference
  local ours=$1 ref=$2 run exact="" runs=()
  while IFS= read -r run; do
    [ "$run" = "$ours" ] && exact=1
    [[ $run == "$ours"/* ]] && runs+=("$run")
  done <<<"$names"
  if [ -n "$exact" ] || [ ${#runs[@]} -eq 0 ]; then
    echo "$ours $ref"
    return
  fi
  for run in "${runs[@]}"; do
    if is_name "$ref${run#"$ours"}"; then
      echo "$run $ref${run#"$ours"}"
    else
      echo "$run $ref"
    fi
  done
}
is_name() { [[ $'\n'"$names"$'\n' == *$'\n'"$1"$'\n'* ]]; }

if [ ${#checked[@]} -gt 0 ]; then
  status=0
  for prog in "${checked[@]}"; do
    [ -x "$prog" ] || continue
    mapfile -t pairs < <(default_pairs "$prog")
    [ ${#pairs[@]} -gt 0 ] || continue
    names=$("$prog" --benchmark_list_tests=true | sed -E "s#$options_re##g" | sort -uV)
    for pair in "${pairs[@]}"; do
      IFS='=' read -r ours ref label <<<"$pair"
      while read -r a b; do
        for n in "$a" "$b"; do
          if ! is_name "$n"; then
            echo "$(basename "$prog"): $n (pair $ours=$ref) is not a benchmark of the program"
            status=1
          fi
        done
      done < <(expand_pair "$ours" "$ref")
    done
    echo "$(basename "$prog"): ${#pairs[@]} pairs checked"
  done
  exit $status
fi

if [ -z "$clock" ]; then
  case "$(basename "$prog")" in
    # The reference runs in another process or on other threads, or times itself.
    bench_fs_tree_bench|bench_http_transfer|bench_cb_queue_bench|bench_startup_bench|bench_res_patch_bench|\
    bench_container_delegates_bench|bench_pv_lexer|bench_fastcheck_bench|bench_piece_check_bench|bench_download_bench|\
    bench_many_files_bench) clock=real ;;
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
# Interrupted, the program is stopped too (it stops its servers and removes its scratch);
# it runs in the background so that the signal reaches this script while it waits.
"${run[@]}" >/dev/null &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child" || true; rm -f "$out"; exit 130' INT
trap 'kill -TERM "$child" 2>/dev/null; wait "$child" || true; rm -f "$out"; exit 143' TERM
wait "$child"
trap - INT TERM

# Runs by name, without the options Google Benchmark adds to it ("/iterations:5", ...).
names=$(jq -r --arg o "$options_re" '.benchmarks[] | select(.aggregate_name == "median")
  | .run_name | gsub($o; "")' "$out" | sort -uV)

median() { # benchmark name -> median time in ns
  jq -r --arg n "$1" --arg k "${clock}_time" --arg o "$options_re" '.benchmarks[]
    | select((.run_name | gsub($o; "")) == $n
             and .aggregate_name == "median")
    | .[$k] * ({"ns":1,"us":1e3,"ms":1e6,"s":1e9}[.time_unit])' "$out"
}

echo "$(basename "$prog"): medians of $reps interleaved repetitions, $clock time (raw: $out)"
compare() { # ours reference label
  local a b
  a=$(median "$1")
  b=$(median "$2")
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "  $1 / $2: not measured"
    return
  fi
  awk -v a="$a" -v b="$b" -v o="$1" -v r="$2" -v l="$3" 'BEGIN {
    m = a > b ? a : b; d = 1e6; u = "ms"
    if (m < 1e3) { d = 1; u = "ns" } else if (m < 1e6) { d = 1e3; u = "us" }
    printf "  %-44s %-40s %8.3f %s %8.3f %s  ratio %.3f  %s\n", o, r, a / d, u, b / d, u, a / b, l }'
}
for pair in "${pairs[@]}"; do
  IFS='=' read -r ours ref label <<<"$pair"
  while read -r a b; do
    compare "$a" "$b" "$label"
  done < <(expand_pair "$ours" "$ref")
done
if [ ${#pairs[@]} -eq 0 ]; then
  # No comparison listed for this program: the median of each benchmark.
  while IFS= read -r run; do
    [ -n "$run" ] || continue
    awk -v a="$(median "$run")" -v n="$run" 'BEGIN { printf "  %-44s %14.3f us\n", n, a / 1e3 }'
  done <<<"$names"
fi
# In-process counters (a ratio taken inside one benchmark, "vs_*" or "ratio_vs_*"): their medians.
jq -r '.benchmarks[] | select(.aggregate_name == "median") as $b
  | ($b | to_entries[] | select(.key | test("(^|_)vs_")) | "  \($b.run_name) \(.key) median \(.value)")' "$out"

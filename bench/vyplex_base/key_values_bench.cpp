// Reading key=value service answers: vy_parse_key_values against Boost.PropertyTree's INI
// reader on the same answer (throughput in bytes of text per second), and the reader on
// answers that are mostly lines without '=' (it must stay linear in the answer's size).
#include "vyplex/base/vyStrings.h"

#include <benchmark/benchmark.h>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <string>

namespace
{
// An answer of `lines` distinct key=value lines with CR LF line ends.
std::string make_answer(int lines)
{
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "key_" + std::to_string(i) + "=value number " + std::to_string(i * 7919) + " of the answer\r\n";
  return s;
}

void BM_VyParseKeyValues(benchmark::State &state)
{
  const std::string text = make_answer(int(state.range(0)));
  for (auto _ : state)
  {
    auto map = vy_parse_key_values(text);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_VyParseKeyValues)->Arg(10)->Arg(10000);

void BM_BoostIni(benchmark::State &state)
{
  const std::string text = make_answer(int(state.range(0)));
  for (auto _ : state)
  {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(in, tree);
    benchmark::DoNotOptimize(tree.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BoostIni)->Arg(10)->Arg(10000);

// Line feeds only, with one pair in the middle: the time per byte must not grow with size.
void BM_VyParseKeyValues_EmptyLines(benchmark::State &state)
{
  const size_t half = size_t(state.range(0)) / 2;
  const std::string text = std::string(half, '\n') + "k=v\n" + std::string(half, '\n');
  for (auto _ : state)
  {
    auto map = vy_parse_key_values(text);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_VyParseKeyValues_EmptyLines)->Arg(1 << 16)->Arg(1 << 20);
} // namespace

BENCHMARK_MAIN();

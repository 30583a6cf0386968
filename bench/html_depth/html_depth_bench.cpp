// The depth bound in front of gumbo: what reading the markup once more costs on an everyday
// page and on news fragments (ratio_vs_gumbo: bound and parse / parse alone, medians of
// interleaved rounds in this thread's CPU time), and what it saves on deep markup, where gumbo
// alone takes time in the square of the depth.
#include "bench/benchCompare.h"
#include "platform/html/htmlDepthLimit.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

namespace
{
// A launcher-like page: head, style sheet, header, carousel, buttons, options, and news
// items, repeated to about 1 MB.
const std::string &page()
{
  static const std::string html = [] {
    std::string body;
    for (int i = 0; body.size() < (1u << 20); ++i)
      body += "<div class=item><span class=date>2026-12-" + std::to_string(i % 28 + 1) +
        "</span><b>Velkrin news " + std::to_string(i) + "</b> Servers are <i>up</i>; see <a href='https://x.example/" +
        std::to_string(i) + "'>notes</a>.<ul><li>one<li>two</ul><p>more<p>text</div>\n"
        "<table><tr><td>a<td>b<tr><td>c<td>d</table><button id=b" + std::to_string(i) + " onClick=onX>Go</button>\n";
    return "<!DOCTYPE html><html><head><meta charset=utf-8><title>Velkrin</title><style>#news .item { color: red }"
           "</style></head><body><div id=carousel style='behavior: carousel'><div class=slide>s</div></div>" +
      body + "</body></html>";
  }();
  return html;
}

std::string nested(size_t n)
{
  std::string html;
  for (size_t i = 0; i < n; ++i)
    html += "<div>";
  html += "x";
  for (size_t i = 0; i < n; ++i)
    html += "</div>";
  return html;
}

void parse(const std::string &html)
{
  GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

void bounded(const std::string &html) { parse(limit_html_depth(html)); }

void BM_BoundAndParsePage(benchmark::State &state)
{
  for (auto _ : state)
    bounded(page());
  state.counters["ratio_vs_gumbo"] =
    bench_compare::median_ratio_of_interleaved([] { bounded(page()); }, [] { parse(page()); }, 7);
  state.SetBytesProcessed(int64_t(state.iterations() * page().size()));
}
BENCHMARK(BM_BoundAndParsePage)->Unit(benchmark::kMillisecond);

void BM_GumboParsePage(benchmark::State &state)
{
  for (auto _ : state)
    parse(page());
  state.SetBytesProcessed(int64_t(state.iterations() * page().size()));
}
BENCHMARK(BM_GumboParsePage)->Unit(benchmark::kMillisecond);

// Nested divs, 2,000 to 32,000 deep: gumbo alone grows with the square, bounded it stays linear.
void BM_BoundAndParseNested(benchmark::State &state)
{
  const std::string html = nested(size_t(state.range(0)));
  for (auto _ : state)
    bounded(html);
}
BENCHMARK(BM_BoundAndParseNested)->RangeMultiplier(4)->Range(2000, 32000)->Unit(benchmark::kMillisecond);

void BM_GumboParseNested(benchmark::State &state)
{
  const std::string html = nested(size_t(state.range(0)));
  for (auto _ : state)
    parse(html);
}
BENCHMARK(BM_GumboParseNested)->RangeMultiplier(4)->Range(2000, 32000)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

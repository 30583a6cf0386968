// What news from outside costs the launcher's window: the demo launcher's page (with its style
// sheet and images) loaded into the kit, the news put into its news container the way the
// launcher does (checked by the shell's sanitiser, the container marked as holding outside
// content), and the window fitted (the page's minimal width, then its minimal height at that
// width), beside the same with no news. Each case is the worst of its kind that fits into the
// 128 KB the launcher takes of outside markup: many elements, much text, large and nested
// tables, spans over a million columns, nested floats and inline blocks.
//
// Counters, in this thread's CPU time, medians of interleaved rounds: "news_ms" and "plain_ms"
// for a load, news and fit with and without the news, "extra_ms" their difference, and
// "checked_kb" the size of the news after the check.
#include "bench/benchCompare.h"
#include "bench/uikit/benchKit.h"
#include "launcher/shell/htmlSanitizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace bench_kit;

// Repeats `unit` up to the launcher's cap on outside markup, between `head` and `tail`.
std::string filled(const std::string &head, const std::string &unit, const std::string &tail = "")
{
  std::string out = head;
  while (out.size() + unit.size() + tail.size() <= kMaxOutsideHtml)
    out += unit;
  return out + tail;
}

std::string nested(int levels, const std::string &open, const std::string &inner, const std::string &close)
{
  std::string out;
  for (int i = 0; i < levels; ++i)
    out += open;
  out += inner;
  for (int i = 0; i < levels; ++i)
    out += close;
  return out;
}

struct NewsCase
{
  const char *name;
  std::function<std::string()> make;
};

const std::vector<NewsCase> &newsCases()
{
  static const std::vector<NewsCase> cases = {
    {"paragraphs", [] { return filled("", "<p>"); }},
    {"line breaks", [] { return filled("", "<br>"); }},
    {"inline elements", [] { return filled("", "<i>x</i>"); }},
    {"short words", [] { return filled("", "ab "); }},
    {"CJK text", [] { return filled("", "\xE6\xBC\xA2\xE5\xAD\x97"); }},
    {"lines", [] { return filled("<pre>", "a\n", "</pre>"); }},
    {"long words", [] { return filled("", std::string(100, 'a') + " "); }},
    {"table cells", [] { return filled("<table>", "<tr><td>x<td>y<td>z<td>w"); }},
    {"table grid", [] { return filled("<table><tr><td colspan=1000>x", "<tr><td>y"); }},
    {"colspan 2147483647", [] { return std::string("<table><tr><td colspan=2147483647>x</td></tr></table>"); }},
    {"colspan 1000000 x 9", [] { return "<table>" + nested(9, "", "", "<tr><td colspan=1000000>x</td></tr>") + "</table>"; }},
    {"18 nested tables", [] { return nested(18, "<table><tr><td>x</td><td>", "y", "</td></tr></table>"); }},
    {"nested tables of cells",
      [] {
        std::string cells = filled("<table>", "<tr><td>a b<td>c d");
        return nested(3, "<table><tr><td>x<td>", cells.substr(0, kMaxOutsideHtml / 2), "</table>");
      }},
    {"nested floats", [] { return nested(24, "<div style='float:left'>x ", "y", "</div>"); }},
    {"nested inline blocks", [] { return nested(24, "<span style='display:inline-block'>x ", "y", "</span>"); }},
    {"deep blocks", [] { return filled("", nested(200, "<div>", "x", "</div>")); }},
    {"deep inlines", [] { return filled("", nested(200, "<span>", "x", "</span>")); }},
    {"deep lists", [] { return filled("", nested(100, "<ul><li>", "x", "</li></ul>")); }},
    {"deep text", [] { return nested(31, "<div>", filled("", "ab "), "</div>"); }},
    {"deep lines", [] { return nested(30, "<div>", filled("<pre>", "a\n", "</pre>"), "</div>"); }},
    {"long list", [] { return filled("<ol>", "<li>x"); }},
    {"long styles", [] { return filled("<p style='", "color: red; ", "'>x</p>"); }},
    {"many classes", [] { return filled("", "<i class='" + std::string(2000, 'x') + " a b c d e f g h'>x</i>"); }},
    {"text in floats in tables",
      [] { return nested(3, "<table><tr><td><div style='float:left'>", filled("", "ab ").substr(0, 100000), "</div></table>"); }},
  };
  return cases;
}

// Loads the page, puts the (checked) news into its news container as the launcher does and
// fits the window.
uint32_t loadAndFit(Kit &kit, const std::string &news)
{
  kit.load();
  HELEMENT root = nullptr, container = nullptr;
  kit.api->SciterGetRootElement(kit.w, &root);
  kit.api->SciterSelectElements(root, "#news",
    [](HELEMENT he, void *p) -> int32_t {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &container);
  kit.api->SciterSetAttributeByName(container, UIKIT_OUTSIDE_CONTENT, u"");
  kit.api->SciterSetElementHtml(container, reinterpret_cast<const uint8_t *>(news.data()), uint32_t(news.size()),
    UIKIT_SIH_REPLACE_CONTENT);
  return kit.layout();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_NewsFit(benchmark::State &state)
{
  const NewsCase &c = newsCases()[size_t(state.range(0))];
  std::string checked = sanitize_html_fragment(c.make());
  Kit kit(demoPage());
  for (auto _ : state)
    benchmark::DoNotOptimize(loadAndFit(kit, checked));
  std::vector<double> news, plain;
  for (int i = 0; i < 7; ++i)
  {
    auto withNews = [&] { benchmark::DoNotOptimize(loadAndFit(kit, checked)); };
    auto without = [&] { benchmark::DoNotOptimize(loadAndFit(kit, "")); };
    if (i % 2)
      news.push_back(bench_compare::cpu_seconds(withNews)), plain.push_back(bench_compare::cpu_seconds(without));
    else
      plain.push_back(bench_compare::cpu_seconds(without)), news.push_back(bench_compare::cpu_seconds(withNews));
  }
  state.counters["news_ms"] = median(news) * 1e3;
  state.counters["plain_ms"] = median(plain) * 1e3;
  state.counters["extra_ms"] = (median(news) - median(plain)) * 1e3;
  state.counters["checked_kb"] = double(checked.size()) / 1024;
  state.SetLabel(c.name);
}
BENCHMARK(BM_NewsFit)->DenseRange(0, int(newsCases().size()) - 1)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

BENCHMARK_MAIN();

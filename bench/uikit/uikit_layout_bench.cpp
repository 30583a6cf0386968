// Laying a page out, beside parsing it with gumbo alone: the demo launcher's page (with its style
// sheet and images, answered by the host callback) and a page of 10,000 elements, each loaded
// into the kit and asked for its minimal size (one layout), against gumbo parsing the same
// page. The load alone is measured the same way. The ratio counters ("vs_gumbo") are medians
// of the two sides timed back to back in this thread's CPU time (bench_compare).
#include "bench/benchCompare.h"
#include "bench/uikit/benchKit.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

namespace
{
using namespace bench_kit;

// 10,000 elements: rows of a block with a heading, text with inline markup, an image and a
// button, styled by a sheet with class, id and descendant rules.
const Page &largePage()
{
  static Page p = [] {
    Page out;
    out.files["page.css"] = ".row { display: block; margin: 4px 0; padding: 2px 6px; border: 1px solid }\n"
                            ".row span { font-weight: bold } .row p { margin: 2px 0 } #r0 { width: 600px }\n"
                            "button { padding: 1px 6px } .odd { background: url(img/stripe.png) }";
    out.files["img/dot.png"] = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
    out.html = "<!DOCTYPE html><html><head><link rel=stylesheet href=page.css></head><body>";
    for (int i = 0, elements = 0; elements < 10000; ++i, elements += 6)
      out.html += "<div class='row" + std::string(i % 2 ? " odd" : "") + "' id=r" + std::to_string(i) +
        "><span>Item " + std::to_string(i) + "</span><p>Text of the row with <b>bold</b> words &amp; more.</p>"
        "<img src=img/dot.png><button>Go</button></div>\n";
    out.html += "</body></html>";
    return out;
  }();
  return p;
}

void gumboParse(const Page &p)
{
  GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, p.html.data(), p.html.size());
  benchmark::DoNotOptimize(out);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

const Page &pageOf(const benchmark::State &state) { return state.range(0) == 0 ? demoPage() : largePage(); }

void BM_LoadAndLayout(benchmark::State &state)
{
  const Page &page = pageOf(state);
  Kit kit(page);
  auto ours = [&] {
    kit.load();
    benchmark::DoNotOptimize(kit.layout());
  };
  for (auto _ : state)
    ours();
  state.counters["vs_gumbo"] = bench_compare::median_ratio_of_interleaved(ours, [&] { gumboParse(page); }, 7);
  kit.load();
  state.counters["min_width"] = double(kit.api->SciterGetMinWidth(kit.w));
  state.counters["min_height"] = double(kit.api->SciterGetMinHeight(kit.w, kit.api->SciterGetMinWidth(kit.w)));
  state.SetLabel(state.range(0) == 0 ? "demo page" : "10,000 elements");
}
BENCHMARK(BM_LoadAndLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadOnly(benchmark::State &state)
{
  const Page &page = pageOf(state);
  Kit kit(page);
  for (auto _ : state)
    kit.load();
  state.counters["vs_gumbo"] = bench_compare::median_ratio_of_interleaved([&] { kit.load(); },
    [&] { gumboParse(page); }, 7);
  state.SetLabel(state.range(0) == 0 ? "demo page" : "10,000 elements");
}
BENCHMARK(BM_LoadOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A change of the page and the layout after it: the text of one row, then the minimal size.
void BM_ChangeAndLayout(benchmark::State &state)
{
  const Page &page = pageOf(state);
  Kit kit(page);
  kit.load();
  HELEMENT root = nullptr, target = nullptr;
  kit.api->SciterGetRootElement(kit.w, &root);
  kit.api->SciterSelectElements(root, state.range(0) == 0 ? "#status" : "#r7",
    [](HELEMENT he, void *p) -> int32_t {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &target);
  int n = 0;
  auto ours = [&] {
    std::u16string text = u"changed " + std::u16string(size_t(n++ % 7), u'x');
    kit.api->SciterSetElementText(target, text.c_str(), uint32_t(text.size()));
    benchmark::DoNotOptimize(kit.layout());
  };
  for (auto _ : state)
    ours();
  state.counters["vs_gumbo"] = bench_compare::median_ratio_of_interleaved(ours, [&] { gumboParse(page); }, 7);
  state.SetLabel(state.range(0) == 0 ? "demo page" : "10,000 elements");
}
BENCHMARK(BM_ChangeAndLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

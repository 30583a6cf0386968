// The cost the kit's page model adds over the HTML parser alone: a 1 MB page loaded into the
// kit and 10,000 id selections through the function table ("[id='...']", stopping at the
// first match, as the launcher finds elements), against gumbo parsing the same page and the
// same 10,000 lookups in a map of its ids built once over gumbo's tree (the kit indexes its
// ids when it loads a page; a reference that walked the whole tree for every lookup would lose
// to any index). The ratio counters compare the two sides timed interleaved in one process
// (bench_compare). BM_IdSelectionBySize shows the cost of one selection on pages from 16 KB to
// 1 MB: the page's id index keeps it flat.
#include "bench/benchCompare.h"
#include "platform/uikit/uiKitApi.h"
#include "platform/uikit/uiKitDriver.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

extern "C" const UiKitApi *SciterAPI();
extern "C" const UiKitDriverApi *UiKitDriverAPI();

namespace
{
constexpr int kSelections = 10000;

struct Page
{
  std::string html;
  int ids = 0;
};

// About `bytes` long: rows of nested blocks with ids, classes, attributes and text.
Page makePage(size_t bytes)
{
  Page out;
  out.html = "<!DOCTYPE html><html><head><style>.row { display: block }</style></head><body>";
  while (out.html.size() < bytes)
  {
    int i = out.ids;
    out.html += "<div class='row r" + std::to_string(i % 7) + "' id=e" + std::to_string(i) + " data-n=" +
      std::to_string(i) + "><span class=label>Item " + std::to_string(i) +
      "</span><p>Some text of the row with <b>bold</b> words &amp; an entity.</p><a href='#" + std::to_string(i) +
      "'>link</a></div>\n";
    ++out.ids;
  }
  out.html += "</body></html>";
  return out;
}

// About 1 MB.
const Page &page()
{
  static Page p = makePage(1u << 20);
  return p;
}

std::vector<std::string> targets(const Page &from = page())
{
  std::vector<std::string> ids;
  uint32_t x = 12345;
  for (int i = 0; i < kSelections; ++i)
  {
    x = x * 1103515245u + 12345u;
    ids.push_back(std::string("e").append(std::to_string((x >> 8) % uint32_t(from.ids))));
  }
  return ids;
}

// --- The kit ----------------------------------------------------------------------------------
struct Kit
{
  const UiKitApi *api = SciterAPI();
  const UiKitDriverApi *drv = UiKitDriverAPI();
  HWINDOW w = nullptr;
  const Page *source = &page();
  Kit()
  {
    UiKitRect r{0, 0, 800, 600};
    w = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &r, nullptr, nullptr, nullptr);
  }
  ~Kit() { drv->destroyWindow(w); }
  void load()
  {
    const std::string &h = source->html;
    api->SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(h.data()), uint32_t(h.size()), nullptr);
  }
  size_t select(const std::vector<std::string> &ids)
  {
    HELEMENT root = nullptr;
    api->SciterGetRootElement(w, &root);
    size_t found = 0;
    char selector[128];
    for (auto &id : ids)
    {
      std::snprintf(selector, sizeof selector, "[id='%s']", id.c_str());
      HELEMENT hit = nullptr;
      api->SciterSelectElements(root, selector,
        [](HELEMENT he, void *p) -> int32_t {
          *static_cast<HELEMENT *>(p) = he;
          return 1;
        },
        &hit);
      found += hit != nullptr;
    }
    return found;
  }
};

// --- gumbo with an index of its ids --------------------------------------------------------
// The element of each id (the first in document order, as a selection stopping at the first
// match finds), built once over the parsed tree.
class GumboIds
{
public:
  explicit GumboIds(const GumboOutput *out)
  {
    std::vector<const GumboNode *> stack{out->root};
    while (!stack.empty())
    {
      const GumboNode *n = stack.back();
      stack.pop_back();
      if (n->type != GUMBO_NODE_ELEMENT)
        continue;
      if (const GumboAttribute *a = gumbo_get_attribute(&n->v.element.attributes, "id"))
        byId_.emplace(a->value, n);
      const GumboVector &kids = n->v.element.children;
      for (unsigned i = kids.length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode *>(kids.data[i]));
    }
  }
  size_t select(const std::vector<std::string> &ids) const
  {
    size_t found = 0;
    for (auto &id : ids)
      found += byId_.count(id) != 0;
    return found;
  }

private:
  std::unordered_map<std::string_view, const GumboNode *> byId_;
};

void BM_LoadPage(benchmark::State &state)
{
  Kit kit;
  for (auto _ : state)
    kit.load();
  GumboOutput *out = nullptr;
  auto [ours, ref] = bench_compare::best_of_interleaved([&] { kit.load(); },
    [&] {
      out = gumbo_parse_with_options(&kGumboDefaultOptions, page().html.data(), page().html.size());
      gumbo_destroy_output(&kGumboDefaultOptions, out);
    },
    5);
  state.counters["ratio_vs_gumbo"] = ours / ref;
  state.SetBytesProcessed(int64_t(state.iterations() * page().html.size()));
}
BENCHMARK(BM_LoadPage)->Unit(benchmark::kMillisecond);

void BM_IdSelections(benchmark::State &state)
{
  Kit kit;
  kit.load();
  std::vector<std::string> ids = targets();
  GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, page().html.data(), page().html.size());
  const GumboIds index(out);
  for (auto _ : state)
    benchmark::DoNotOptimize(kit.select(ids));
  auto [ours, ref] = bench_compare::best_of_interleaved([&] { benchmark::DoNotOptimize(kit.select(ids)); },
    [&] { benchmark::DoNotOptimize(index.select(ids)); }, 3);
  state.counters["ratio_vs_gumbo_index"] = ours / ref;
  state.counters["found"] = double(kit.select(ids));
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}
BENCHMARK(BM_IdSelections)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadAndSelect(benchmark::State &state)
{
  Kit kit;
  std::vector<std::string> ids = targets();
  auto ours = [&] {
    kit.load();
    benchmark::DoNotOptimize(kit.select(ids));
  };
  auto ref = [&] {
    GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, page().html.data(), page().html.size());
    benchmark::DoNotOptimize(GumboIds(out).select(ids));
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  };
  for (auto _ : state)
    ours();
  auto [a, b] = bench_compare::best_of_interleaved(ours, ref, 3);
  state.counters["ours_s"] = a;
  state.counters["gumbo_index_s"] = b;
  state.counters["ratio_vs_gumbo_index"] = a / b;
}
BENCHMARK(BM_LoadAndSelect)->Unit(benchmark::kMillisecond)->Iterations(2);

// One id selection on pages of 16 KB to 1 MB (the argument, in KB): the time per selection
// stays the same.
void BM_IdSelectionBySize(benchmark::State &state)
{
  Page sized = makePage(size_t(state.range(0)) << 10);
  Kit kit;
  kit.source = &sized;
  kit.load();
  std::vector<std::string> ids = targets(sized);
  for (auto _ : state)
    benchmark::DoNotOptimize(kit.select(ids));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ids.size()));
  state.counters["elements"] = double(sized.ids) * 5;
}
BENCHMARK(BM_IdSelectionBySize)->Arg(16)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

// The demo script's total of a transfer (launcher/demo/script.nut as it is, in the launcher's
// script machine, the natives it calls here stand-ins that keep the page's texts): the total
// the line under the bar shows is fixed when the transfer begins and kept, whatever the later
// network reports add up to, with report figures as the downloader gives them for games of
// hundreds of megabytes (cut to a tenth of their unit, a gigabyte's tenth at that size).
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/scriptMachine.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string read_source(const char *name)
{
  std::ifstream in(std::string(VELKRIN_SOURCE_DIR) + "/launcher/demo/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A script string literal of `text`.
std::string script_literal(const std::string &text)
{
  std::string out = "\"";
  for (char c : text)
  {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// The demo's English texts as a script table, from its lang.csv (key;English;French).
std::string english_texts()
{
  std::istringstream csv(read_source("lang.csv"));
  std::string line, table = "texts <- {}\n";
  std::getline(csv, line);
  while (std::getline(csv, line))
  {
    const size_t a = line.find(';'), b = line.find(';', a + 1);
    if (a != std::string::npos && b != std::string::npos)
      table += "texts[" + script_literal(line.substr(0, a)) + "] <- " + script_literal(line.substr(a + 1, b - a - 1)) + "\n";
  }
  return table;
}

// A report of the downloader's network table: sizes as value and unit (0 B, 1 KB, 2 MB, 3 GB);
// the exact bytes still missing are the remaining size's.
struct Report
{
  const char *rest;
  int restUnit;
  const char *downloaded;
  int downloadedUnit;
};

struct TransferCase
{
  const char *name;
  // Bytes of the files the transfer completes, as the status file lists them when it begins.
  long long fileBytes;
  std::vector<Report> reports;
  // The total every line under the bar shows.
  const char *total;
};

class DemoTransferTotal : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/demo_total_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch = pattern;
    game = scratch + "/game";
    ASSERT_TRUE(vy_create_folders(VyPath(game + "/content")));
    ASSERT_TRUE(vy_create_folders(VyPath(scratch + "/resources")));
    // The natives the script's body and its transfer functions call, as stand-ins; the page's
    // texts are kept in `page`.
    const std::string stubs = english_texts() +
                              "page <- {}\n"
                              "clock_now <- 0\n"
                              "function getLocText(key) { return key in texts ? texts[key] : key }\n"
                              "function includeJson(name) { return { gameFolder = " + script_literal(game) + " } }\n"
                              "function getGameDir() { return " + script_literal(scratch) + " }\n"
                              "function makeFullPath(a, b) { return a + \"/\" + b }\n"
                              "function getDefaultLanguage() { return \"English\" }\n"
                              "function addLocalizationWithLang(file, language) { return true }\n"
                              "function flushDebugFile() {}\n"
                              "function setText(id, text) { page[id] <- text }\n"
                              "function setValueInt(id, value) { page[id] <- value }\n"
                              "function enable(id) {}\n"
                              "function disable(id) {}\n"
                              "function isChecked(id) { return false }\n"
                              "function getTimeDiff(reset) { return clock_now }\n";
    std::ofstream(scratch + "/resources/script.nut") << stubs << read_source("script.nut");
    set_script_natives({});
    mounted_resources().unmountAll();
    ASSERT_TRUE(mounted_resources().mountFolder("", VyPath(scratch + "/resources")));
    ASSERT_TRUE(init_script_machine());
  }
  void TearDown() override
  {
    if (script_machine_up())
      shutdown_script_machine();
    mounted_resources().unmountAll();
    vy_delete_tree(VyPath(scratch), false);
  }
  // Runs script statements; false after an error.
  static bool run(const std::string &code)
  {
    PivonObject closure, result;
    return PivonVM::compileText(code.c_str(), closure, "test") && PivonVM::runClosure(closure, result);
  }
  static std::string page_text(const char *id)
  {
    PivonObject closure, result;
    const std::string code = std::string("return (\"") + id + "\" in page) ? page[\"" + id + "\"] : \"\"";
    if (!PivonVM::compileText(code.c_str(), closure, "test") || !PivonVM::runClosure(closure, result) || !result.asString())
      return "?";
    return result.asString();
  }
  // The status file as the launcher writes it when a download begins: one file to complete.
  void status_file(long long bytes)
  {
    std::ofstream(game + "/content/demo.blk") << "file{\n  path:t=\"content/base.pak\"\n  size:i64=" << bytes
                                               << "\n  status:i=3\n}\n";
  }

  std::string scratch, game;
};

TEST_F(DemoTransferTotal, TheTotalIsFixedWhenTheTransferBeginsAndKept)
{
  const TransferCase cases[] = {
    // A fresh install of 1500 MB: the first report's remaining size is cut to 1.4 GB, and what
    // came later adds up to more; the files' sizes say 1.5 GB from the start.
    {"fresh install", 1500LL << 20, {{"1.4", 3, "0.0", 0}, {"1.0", 3, "471.0", 2}, {"0.5", 3, "985.1", 2}}, "1.5 GB"},
    // A fresh install whose first report comes with data: both of its sizes are cut.
    {"fresh install, data in the first report", (18LL << 20) + 18, {{"17.2", 2, "0.7", 2}, {"16.2", 2, "1.7", 2}},
      "18.0 MB"},
    // A resumed install, part of whose files is there: what the first report shows is what it
    // fetches, while the bytes on their way make the later sums grow.
    {"resumed install", 1500LL << 20, {{"700.0", 2, "26.3", 2}, {"690.0", 2, "45.8", 2}, {"680.0", 2, "58.0", 2}},
      "726.3 MB"},
  };
  for (const TransferCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    status_file(c.fileBytes);
    ASSERT_TRUE(run("demo.action = \"update\"\ntransfer_begins()\non_state(VY2_STATE_DOWNLOADING)"));
    int second = 0;
    for (const Report &r : c.reports)
    {
      std::ostringstream report;
      report << "clock_now = " << ++second << "\non_net_status({ rest = " << r.rest << ", rest_m = " << r.restUnit
             << ", downloaded = " << r.downloaded << ", downloaded_m = " << r.downloadedUnit
             << ", rest_bytes = " << (long long)(std::stod(r.rest) * double(1LL << (10 * r.restUnit)))
             << ", source_error = \"\", p2p_seeds = 0, http_seeds = 1 })";
      ASSERT_TRUE(run(report.str()));
      const std::string line = page_text("net_status");
      SCOPED_TRACE(line);
      const size_t of = line.find(" of "), dot = line.find(" · ");
      ASSERT_NE(of, std::string::npos);
      ASSERT_NE(dot, std::string::npos);
      EXPECT_EQ(line.substr(of + 4, dot - of - 4), c.total);
    }
    // Its end says the same.
    ASSERT_TRUE(run("transfer_done(\"update done\", null)"));
    const std::string end = page_text("net_status");
    EXPECT_EQ(end.rfind(std::string(c.total) + " downloaded in ", 0), 0u) << end;
  }
}
} // namespace

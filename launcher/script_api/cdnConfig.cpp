#include "launcher/script_api/cdnConfig.h"

#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/launcherVersionCheck.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "platform/app/runLoop.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/downloader/iVyplex2Downloader.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// The text reading of a value: a text unchanged, an integer in decimal, a float in "%g" form,
// an empty text for every other kind.
std::string text_of(const VyParserVal &v)
{
  if (v.isString())
  {
    const VyParserVal::Bytes &b = v.getBytes();
    return std::string(b.begin(), b.end());
  }
  char buf[64];
  if (v.isInt())
  {
    snprintf(buf, sizeof(buf), "%" PRId64, v.getInt());
    return buf;
  }
  if (v.isFloat())
  {
    snprintf(buf, sizeof(buf), "%g", double(v.getFloat()));
    return buf;
  }
  return std::string();
}

// The decimal value of a text (leading blanks and a sign allowed; 0 when there is none).
int64_t decimal_of(const std::string &text) { return strtoll(text.c_str(), nullptr, 10); }

// The integer reading: an integer, a truncated float, the decimal value of a text, else 0 (a
// boolean included).
int64_t int_of(const VyParserVal &v)
{
  if (v.isInt())
    return v.getInt();
  if (v.isFloat())
  {
    // Truncated; a value beyond the integer range (or not a number) reads as 0.
    const double f = v.getFloat();
    return f > -9.2e18 && f < 9.2e18 ? int64_t(f) : 0;
  }
  if (v.isString())
    return decimal_of(text_of(v));
  return 0;
}

const VyParserVal::Array &array_of(const VyParserVal &root, const char *key)
{
  static const VyParserVal::Array none;
  const VyParserVal &v = root[key];
  return v.isArray() ? v.getArray() : none;
}

std::set<std::string> text_set(const VyParserVal &root, const char *key)
{
  std::set<std::string> out;
  for (const VyParserVal &e : array_of(root, key))
  {
    std::string t = text_of(e);
    if (!t.empty())
      out.insert(std::move(t));
  }
  return out;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<const char *> c_strings(const std::set<std::string> &texts)
{
  std::vector<const char *> out;
  for (const std::string &t : texts)
    out.push_back(t.c_str());
  return out;
}

// The state the waiting request thread and the queued table callback share: it lives until
// both have let go, so neither touches freed memory whichever ends first (shutdown and the
// callback's run may coincide).
struct CdnExchange
{
  CdnTable table;
  VyEvent done;
};

struct CdnExchangeHolder
{
  explicit CdnExchangeHolder(std::shared_ptr<CdnExchange> s) : state(std::move(s)) {}
  std::shared_ptr<CdnExchange> state;
};

// The table callback with its share of the exchange. The holder base is made first and
// released last, so the exchange outlives the base item's destructor, which sets the event.
class CdnTableItem final : private CdnExchangeHolder, public TableScriptCbOwnerCdnTable
{
public:
  CdnTableItem(PivonObject *&closure, std::shared_ptr<CdnExchange> s) :
    CdnExchangeHolder(std::move(s)), TableScriptCbOwnerCdnTable(closure, &state->table, &state->done)
  {
  }
};

// The request of one setupCDN call.
class SeedsCb final : public VypmasterFailbackCb
{
public:
  SeedsCb(std::string url_, VyHttp::Fields fields_, PivonObject *callback, bool callbackIsClosure,
    std::string firstText, std::string project) :
    VypmasterFailbackCb(std::move(url_), std::move(fields_), update_service_failback_address),
    callback_(callback), callbackIsClosure_(callbackIsClosure), firstText_(std::move(firstText)),
    project_(std::move(project))
  {
  }

protected:
  ~SeedsCb() override { free_script_object(callback_); }

  bool acceptAnswer(const std::vector<uint8_t> &body) override
  {
    if (!reader_.parse(body))
    {
      vy_log("Couldn't parse CDN config");
      return false;
    }
    if (!reader_.root.isDict() || !reader_.root.hasKey("status"))
    {
      vy_log("Wrong CDN config");
      return false;
    }
    return true;
  }

  void onFailed(const std::string &, int) override {}

  void applyAnswer(const std::vector<uint8_t> &) override
  {
    if (script_shutdown_event.isSet())
      return;
    const VyParserVal &root = reader_.root;
    const std::string status = text_of(root["status"]);
    if (status != "OK")
    {
      vy_log("CDN config error: %s (%s)", status.c_str(), text_of(root["error"]).c_str());
      return;
    }
    vy_log("Our IP %s, country code %s", text_of(root["ip"]).c_str(), text_of(root["country"]).c_str());
    CdnConfig config = cdn_config_from_answer(root);
    if (callbackIsClosure_ && !exchangeWithScript(root, config))
      return;
    cdn_config_hand_to_downloader(std::move(config));
  }

private:
  // Offers the table to the script and takes back its changes; false when the launcher
  // stopped meanwhile (nothing is applied then).
  bool exchangeWithScript(const VyParserVal &root, CdnConfig &config)
  {
    auto exchange = std::make_shared<CdnExchange>();
    exchange->table = cdn_table_from_answer(root, config);
    if (script_shutdown_event.isSet())
      return false;
    post_script_callback(new CdnTableItem(callback_, exchange));
    VyEvent *events[] = {&exchange->done, &script_shutdown_event};
    while (vy_wait_any(events, 2, 3600) < 0)
      ;
    if (script_shutdown_event.isSet())
    {
      // The item may still run or be dropped: it writes only into its own share.
      vy_log("CDN config terminated due to application stop");
      return false;
    }
    cdn_config_from_table(exchange->table, config);
    return true;
  }

  PivonObject *callback_;
  const bool callbackIsClosure_;
  // Kept with the request; it takes no part in it.
  const std::string firstText_;
  const std::string project_;
  VyJson reader_;
};
} // namespace

CdnConfig cdn_config_from_answer(const VyParserVal &root)
{
  CdnConfig c;
  c.trackers = text_set(root, "trackers");
  c.localTrackers = text_set(root, "local_trackers");
  c.seedTrackers = text_set(root, "seed_trackers");
  c.highbandSeeds = text_set(root, "high_seeds");
  c.forcedSeeds = text_set(root, "force_seeds");
  for (const VyParserVal &e : array_of(root, "seeds"))
  {
    CdnConfig::HttpSeed seed;
    seed.url = text_of(e["url"]);
    if (seed.url.empty())
      continue;
    const int64_t tier = int_of(e["tier"]);
    seed.tier = tier < 1 ? 1 : int32_t(tier > INT32_MAX ? INT32_MAX : tier);
    seed.https = int_of(e["https"]) != 0;
    c.httpSeeds.push_back(std::move(seed));
  }
  c.speedMin = int_of(root["speed_min"]);
  c.speedGood = int_of(root["speed_good"]);
  c.hbCheck = int_of(root["hb_check"]);
  const VyParserVal &silent = root["silent"];
  c.silentSpeed = int_of(silent["speed"]);
  c.silentConn = int_of(silent["conn"]);
  return c;
}

CdnTable cdn_table_from_answer(const VyParserVal &root, const CdnConfig &config)
{
  CdnTable t;
  t["min_speed"] = std::to_string(config.speedMin);
  t["good_speed"] = std::to_string(config.speedGood);
  t["hb_check"] = std::to_string(config.hbCheck);
  char key[64];
  unsigned i = 0;
  for (const VyParserVal &e : array_of(root, "trackers"))
  {
    snprintf(key, sizeof(key), "tracker_%u", i++);
    t[key] = text_of(e);
  }
  i = 0;
  for (const VyParserVal &e : array_of(root, "local_trackers"))
  {
    snprintf(key, sizeof(key), "local_tracker_%u", i++);
    t[key] = text_of(e);
  }
  i = 0;
  for (const CdnConfig::HttpSeed &seed : config.httpSeeds)
  {
    snprintf(key, sizeof(key), "http_seed_%u_%d", i++, seed.tier);
    t[key] = seed.url;
    if (seed.https)
    {
      std::string secure = seed.url;
      vy_url_set_scheme(secure, "https://");
      snprintf(key, sizeof(key), "http_seed_%u_%d", i++, seed.tier);
      t[key] = secure;
    }
  }
  return t;
}

void cdn_config_from_table(const CdnTable &table, CdnConfig &config)
{
  auto speed = [&table](const char *key) {
    auto it = table.find(key);
    const int64_t v = it == table.end() ? 0 : decimal_of(it->second);
    return v < 0 ? 0 : v;
  };
  config.speedMin = speed("min_speed");
  config.speedGood = speed("good_speed");
  config.hbCheck = speed("hb_check");
  config.trackers.clear();
  config.localTrackers.clear();
  config.httpSeeds.clear();
  for (const auto &[key, value] : table)
  {
    if (value.empty())
      continue;
    if (starts_with(key, "tracker_"))
      config.trackers.insert(value);
    else if (starts_with(key, "local_tracker_"))
      config.localTrackers.insert(value);
    else if (starts_with(key, "http_seed_"))
    {
      CdnConfig::HttpSeed seed;
      seed.url = value;
      const std::vector<std::string> parts = vy_split_char(key.substr(strlen("http_seed_")), '_');
      if (parts.size() >= 2)
      {
        const int64_t tier = decimal_of(parts[1]);
        seed.tier = tier < 1 ? 1 : int32_t(tier > INT32_MAX ? INT32_MAX : tier);
      }
      config.httpSeeds.push_back(std::move(seed));
    }
  }
}

void cdn_config_hand_to_downloader(CdnConfig config)
{
  // The downloader's lists and values are the main thread's: every other launcher call that
  // changes them runs there, and the downloader may be released there at exit.
  papp::perform_on_main_thread([config = std::move(config)] {
    IVyplex2Downloader *d = launcher_downloader();
    if (!d)
      return;
    if (!config.trackers.empty())
    {
      const std::vector<const char *> urls = c_strings(config.trackers);
      d->addTrackers(urls.data(), int32_t(urls.size()));
    }
    if (!config.localTrackers.empty())
    {
      const std::vector<const char *> urls = c_strings(config.localTrackers);
      d->addLocalTrackers(urls.data(), int32_t(urls.size()));
    }
    if (!config.seedTrackers.empty())
    {
      const std::vector<const char *> urls = c_strings(config.seedTrackers);
      d->addSeederTrackers(urls.data(), int32_t(urls.size()));
    }
    for (const CdnConfig::HttpSeed &seed : config.httpSeeds)
      d->addHttpSeed(seed.url.c_str(), seed.tier);
    for (const std::string &url : config.highbandSeeds)
      d->addHighbandSeed(url.c_str());
    for (const std::string &url : config.forcedSeeds)
      d->addSeed(url.c_str());
    d->setSpeedPair(uint32_t(config.speedMin), uint32_t(config.speedGood));
    d->setHighbandCheckTime(int32_t(config.hbCheck));
    d->setSilentLimits(int32_t(config.silentSpeed), int32_t(config.silentConn));
    vy_log("HTTP seeds balancer speeds: %u min; %u desired", unsigned(uint32_t(config.speedMin)),
      unsigned(uint32_t(config.speedGood)));
  });
}

bool setupCDN(const char *firstText, const char *project, const char *tag, PivonObject callback)
{
  if (!firstText || !*firstText || !project || !*project)
    return false;
  VyHttp::Fields fields{{"proj", project}};
  if (tag && *tag)
    fields["tag"] = tag;
  const bool isClosure = callback.valueType() == OT_CLOSURE;
  auto *cb = new SeedsCb(update_service_base_address + "/launcher/cdn_conf.php", std::move(fields),
    new PivonObject(callback), isClosure, firstText, project);
  return cb->start();
}

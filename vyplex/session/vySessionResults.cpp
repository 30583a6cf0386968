/*
 * Builds the result objects the session hands out from parsed answers and session data. Item info
 * and purchase counts read the answer's "items" object. Each key there is compared with every
 * requested id, ignoring ASCII case, and the entry is stored under the requested spelling. User
 * info splits its tags into a set and derives payment flags from them. A standalone item deletes
 * itself on release, but an item inside a list is left to the list's map.
 */
#include "vyplex/session/vySessionResults.h"

#include "vyplex/base/vyStrings.h"

#include <cctype>
#include <cstdlib>

namespace
{
// Sizes are compared first. Each byte goes to tolower as unsigned char, so bytes above 127 are
// never passed as negative values.
bool equals_ascii_nocase(const std::string &a, const std::string &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
      return false;
  return true;
}

// The "items" member when it is an object; an empty dictionary otherwise.
const VyParserVal::Dict &items_of(const VyParserVal &answer)
{
  const VyParserVal &items = answer["items"];
  // The fallback is the answer's own empty dictionary, so the returned reference never points at a
  // temporary.
  return items.isDict() ? items.getDict() : answer.emptyDict();
}
} // namespace

VyBinary::VyBinary(const void *data, size_t size) :
  bytes_(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size)
{
}

VyBasicUserInfo::VyBasicUserInfo(const std::string &userId, const std::string &nick, const std::string &token,
  const std::string &tags) :
  userId_(atoll(userId.c_str())), nick_(nick), token_(token), tags_(vy_split_to_set(tags, ','))
{
  paymentFlags_ = 32; // the maker's own payment method is always there
  static const struct
  {
    const char *tag;
    uint32_t bit;
  } autopay[] = {{"autopay_qiwi", 1}, {"autopay_yam", 2}, {"autopay_pp", 4}, {"autopay_wm", 8}, {"autopay_amzn", 16}};
  // Each autopay tag present ORs in its bit. For example, tags "autopay_yam,autopay_pp" give
  // 32|2|4 = 38.
  for (const auto &a : autopay)
    if (tags_.count(a.tag))
      paymentFlags_ |= a.bit;
}

IVyplex2Strings *VyBasicUserInfo::getTags() const
{
  // The caller owns the returned list and must release it. It lists the tags in the set's sorted
  // order.
  return new VySessionStrings(std::vector<std::string>(tags_.begin(), tags_.end()));
}

void VyItemInfo::fill(const std::string &id, const VyParserVal &item)
{
  id_ = id;
  price_ = item["price"].getFloat();
  // The test is written as a negation so that NaN also becomes 0, as do prices at or below 0.01
  // (for example 0.005 becomes 0).
  if (!(price_ > 0.01f))
    price_ = 0;
  title_ = item["title"].toString();
  url_ = item["url"].toString();
  shortDesc_ = item["short_desc"].toString();
  flags_ = item["multi_purch"].getBool() ? 1u : 0u;
}

void VyItemInfo::release()
{
  // Release on a list item does nothing; the item is freed when the list's map is destroyed.
  if (!ownedByList)
    delete this;
}

VyItemInfo *vy_item_info_from_answer(const VyParserVal &answer)
{
  const VyParserVal::Dict &items = items_of(answer);
  if (items.empty())
    return nullptr;
  VyItemInfo *info = new VyItemInfo();
  // Only the dictionary's first entry is used, and any further items are ignored.
  info->fill(items.begin()->first, items.begin()->second);
  return info;
}

VyItemsInfo::VyItemsInfo(const VyParserVal &answer, const std::set<std::string> &ids)
{
  // If two answer keys differ only in case, both match the same id and the later one overwrites
  // the earlier.
  for (const auto &[key, value] : items_of(answer))
    for (const std::string &id : ids)
      if (equals_ascii_nocase(key, id))
      {
        VyItemInfo &item = items_[id];
        item.fill(id, value);
        item.ownedByList = true;
      }
}

const IVyplex2ItemInfo *VyItemsInfo::getItem(const char *id) const
{
  if (!id)
    return nullptr;
  auto it = items_.find(id);
  // The lookup is exact and case-sensitive. The pointer stays valid while the list lives.
  return it == items_.end() ? nullptr : &it->second;
}

const char *VyItemsInfo::getItemId(uint32_t index) const
{
  if (index >= items_.size())
    return nullptr;
  // std::next walks the map, so indexes follow sorted key order and cost grows with the index.
  return std::next(items_.begin(), index)->first.c_str();
}

VyItemPurchases::VyItemPurchases(const VyParserVal &answer, const std::set<std::string> &ids)
{
  // Every requested id starts at 0, so size() equals the number of ids even when the answer lacks
  // some of them.
  for (const std::string &id : ids)
    counts_[id] = 0;
  for (const auto &[key, value] : items_of(answer))
    for (const std::string &id : ids)
      if (equals_ascii_nocase(key, id))
        counts_[id] = int32_t(value.getInt());
}

int32_t VyItemPurchases::getCount(const char *id) const
{
  if (!id)
    return 0;
  auto it = counts_.find(id);
  // An unknown id reads as 0, the same as zero purchases.
  return it == counts_.end() ? 0 : it->second;
}

const char *VyItemPurchases::getItemId(uint32_t index) const
{
  if (index >= counts_.size())
    return nullptr;
  return std::next(counts_.begin(), index)->first.c_str();
}

// The result objects the account session hands out. Each is immutable after it is built
// and lives until its release.
#pragma once

#include "vyplex/base/vyParserVal.h"
#include "vyplex/session/iVyplex2.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class VySessionString final : public IVyplex2String
{
public:
  explicit VySessionString(std::string text) : text_(std::move(text)) {}
  void release() override { delete this; }
  int64_t size() const override { return int64_t(text_.size()); }
  const char *get() const override { return text_.c_str(); }

private:
  ~VySessionString() = default;
  std::string text_;
};

class VySessionStrings final : public IVyplex2Strings
{
public:
  explicit VySessionStrings(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  void release() override { delete this; }
  uint32_t size() const override { return uint32_t(texts_.size()); }
  const char *get(uint32_t index) const override { return index < texts_.size() ? texts_[index].c_str() : nullptr; }

private:
  ~VySessionStrings() = default;
  std::vector<std::string> texts_;
};

class VyBinary final : public IVyplex2Binary
{
public:
  VyBinary(const void *data, size_t size);
  void release() override { delete this; }
  uint32_t size() const override { return uint32_t(bytes_.size()); }
  const uint8_t *data() const override { return bytes_.data(); }

private:
  ~VyBinary() = default;
  std::vector<uint8_t> bytes_;
};

class VyBasicUserInfo final : public IVyplex2UserInfo
{
public:
  // From the session's user id text, nick, token and comma-separated tags.
  VyBasicUserInfo(const std::string &userId, const std::string &nick, const std::string &token,
    const std::string &tags);
  int64_t getUserId() const override { return userId_; }
  const char *getNick() const override { return nick_.c_str(); }
  const char *getToken() const override { return token_.c_str(); }
  IVyplex2Strings *getTags() const override;
  uint32_t getPaymentFlags() const override { return paymentFlags_; }
  void release() override { delete this; }

private:
  ~VyBasicUserInfo() = default;
  int64_t userId_ = 0;
  std::string nick_, token_;
  std::set<std::string> tags_;
  uint32_t paymentFlags_ = 0;
};

class VyItemInfo final : public IVyplex2ItemInfo
{
public:
  VyItemInfo() = default;
  // Fills the item from one JSON object of an answer; mistyped or missing members read
  // as empty, 0 or false.
  void fill(const std::string &id, const VyParserVal &item);
  const char *getId() const override { return id_.c_str(); }
  const char *getTitle() const override { return title_.c_str(); }
  const char *getUrl() const override { return url_.c_str(); }
  const char *getShortDesc() const override { return shortDesc_.c_str(); }
  float getPrice() const override { return price_; }
  uint32_t getFlags() const override { return flags_; }
  void release() override;
  // Items inside a list are destroyed by the list, never through release.
  bool ownedByList = false;
  ~VyItemInfo() = default;

private:
  std::string id_, title_, url_, shortDesc_;
  float price_ = 0;
  uint32_t flags_ = 0;
};

class VyItemsInfo final : public IVyplex2ItemsInfo
{
public:
  // From an answer's root and the requested ids (matched ignoring ASCII case).
  VyItemsInfo(const VyParserVal &answer, const std::set<std::string> &ids);
  void release() override { delete this; }
  const IVyplex2ItemInfo *getItem(const char *id) const override;
  uint32_t size() const override { return uint32_t(items_.size()); }
  const char *getItemId(uint32_t index) const override;

private:
  ~VyItemsInfo() = default;
  std::map<std::string, VyItemInfo> items_;
};

class VyItemPurchases final : public IVyplex2ItemPurchases
{
public:
  VyItemPurchases(const VyParserVal &answer, const std::set<std::string> &ids);
  void release() override { delete this; }
  int32_t getCount(const char *id) const override;
  uint32_t size() const override { return uint32_t(counts_.size()); }
  const char *getItemId(uint32_t index) const override;

private:
  ~VyItemPurchases() = default;
  std::map<std::string, int32_t> counts_;
};

// A single item from the first member of an answer's "items" object; null when there is
// none.
VyItemInfo *vy_item_info_from_answer(const VyParserVal &answer);

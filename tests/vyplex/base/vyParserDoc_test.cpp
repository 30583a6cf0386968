// Trees read by the bencode and JSON readers: their handles keep the parse result
// alive, share it as heap trees share storage, and can be changed like heap trees.
#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyBencoder.h"
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyJsoner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string bencode(const VyParserVal &v)
{
  VyBencoder w;
  std::string out;
  EXPECT_TRUE(w.writeValue(out, v));
  return out;
}

std::string json(const VyParserVal &v)
{
  VyJsoner w;
  std::string out;
  EXPECT_TRUE(w.writeValue(out, v));
  return out;
}

VyParserVal read_bencode(const std::string &text)
{
  VyBencode r;
  EXPECT_TRUE(r.parseString(text)) << text;
  return r.root;
}

VyParserVal read_json(const std::string &text)
{
  VyJson r;
  EXPECT_TRUE(r.parseString(text)) << text;
  return r.root;
}
} // namespace

TEST(VyParserDoc, MembersOutliveTheParserAndShareLikeHeapTrees)
{
  VyParserVal name, info, files, length;
  {
    auto reader = std::make_unique<VyBencode>();
    ASSERT_TRUE(reader->parseString("d4:infod5:filesl1:a2:bbe6:lengthi7ee4:name4:gamee"));
    name = reader->root["name"];
    info = reader->root["info"];
    files = info["files"];
    length = info["length"];
  } // the parser and its root are gone
  EXPECT_EQ(name.toString(), "game");
  ASSERT_EQ(files.getArray().size(), 2u);
  EXPECT_EQ(files.getArray()[1].toString(), "bb");
  EXPECT_EQ(length.getInt(), 7);

  // A string changes in place for every handle to it, as heap strings share bytes.
  VyParserVal sameName = name;
  sameName.setString("other");
  EXPECT_EQ(name.toString(), "other");
  EXPECT_EQ(name.getBytes().size(), 5u);
  // Scalars are copied: a changed copy leaves the tree alone.
  VyParserVal len = info["length"];
  len.setInt(8);
  EXPECT_EQ(info["length"].getInt(), 7);
  // New storage for one handle only.
  VyParserVal otherInfo = info;
  otherInfo.setDict({});
  EXPECT_TRUE(otherInfo.getDict().empty());
  EXPECT_EQ(info.getDict().size(), 2u);
  // Moving a member out keeps it alive without the tree.
  VyParserVal moved = std::move(info.at("files"));
  info.reset();
  files.reset();
  EXPECT_EQ(moved.getArray()[0].toString(), "a");
}

TEST(VyParserDoc, ChangesToAParsedTreeAreReadAndWritten)
{
  for (bool fromJson : {false, true})
  {
    VyParserVal root = fromJson ? read_json("{\"b\":\"x\",\"a\":[1,2],\"c\":{\"d\":1}}")
                                : read_bencode("d1:ali1ei2ee1:b1:x1:cd1:di1eee");
    VyParserVal copy = root;
    root.at("b").setString("y");   // an existing member, in place
    root.at("c").at("e").setInt(5); // a new key in a nested dictionary
    root.at("z").setInt(9);         // a new key at the top
    root.erase("a");
    EXPECT_FALSE(copy.hasKey("a")) << fromJson;
    EXPECT_EQ(copy["z"].getInt(), 9);
    EXPECT_EQ(copy["b"].toString(), "y");
    EXPECT_EQ(bencode(copy), "d1:b1:y1:cd1:di1e1:ei5ee1:zi9ee");
    EXPECT_EQ(json(copy), "{\"b\":\"y\",\"c\":{\"d\":1,\"e\":5},\"z\":9}");
    std::vector<std::string> keys;
    for (const auto &[k, v] : copy.getDict())
      keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "c", "z"}));

    // A member (first or added, borrowing or replaced) given another member of its
    // tree: no cycle, nothing leaks.
    root.at("b") = root["c"]["d"];
    root.at("z") = root["c"];
    EXPECT_EQ(bencode(root), "d1:bi1e1:cd1:di1e1:ei5ee1:zd1:di1e1:ei5eee");
    root = root["c"]["d"]; // a handle assigned a member of its own tree
    EXPECT_EQ(root.getInt(), 1);
  }

  // The same before any key is added, with a member replaced first.
  VyParserVal root = read_bencode("d1:ad1:xi1ee1:bi2e1:cl1:yee");
  root.at("b").setString("heap");
  root.at("b") = root["a"];
  root.at("c") = root["c"].getArray()[0];
  EXPECT_EQ(bencode(root), "d1:ad1:xi1ee1:bd1:xi1ee1:c1:ye");
  // A member moved out of the made dictionary and given another member back.
  EXPECT_EQ(root.getDict().size(), 3u);
  VyParserVal out = std::move(root.at("c"));
  root.at("c") = root["a"]["x"];
  EXPECT_EQ(out.toString(), "y");
  EXPECT_EQ(bencode(root), "d1:ad1:xi1ee1:bd1:xi1ee1:ci1ee");
}

TEST(VyParserDoc, KeysInAnyOrderReadSortedAndTheLastRepeatWins)
{
  EXPECT_EQ(bencode(read_bencode("d1:ci1e1:ai2e1:bi3e1:ai4ee")), "d1:ai4e1:bi3e1:ci1ee");
  // More keys than a short object has, escaped keys ordered by their decoded bytes.
  std::string text = "{";
  for (int i = 39; i >= 0; --i)
    text += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  text += "\"\\u0041\":1,\"@\":2}";
  VyParserVal root = read_json(text);
  EXPECT_EQ(root.getDict().size(), 22u);
  EXPECT_EQ(root["k7"].getInt(), 7); // 27 came first, 7 last
  EXPECT_EQ(root.getDict().begin()->first, "@");
  EXPECT_EQ(std::next(root.getDict().begin())->first, "A");
  EXPECT_EQ(root["A"].getInt(), 1);
}

TEST(VyParserDoc, StringsOfAnyLengthKeepTheirBytes)
{
  // Strings spread over many blocks of text, one longer than a block, escapes at the ends.
  std::string text = "[";
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i)
  {
    std::string plain(size_t(i % 97), char('a' + i % 26));
    text += "\"" + plain + "\\n\",";
    expected.push_back(plain + "\n");
  }
  std::string longOne(200000, 'q');
  text += "\"\\t" + longOne + "\\u00e9\"]";
  expected.push_back("\t" + longOne + "\xC3\xA9");
  VyParserVal root = read_json(text);
  const VyParserVal::Array &items = root.getArray();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i)
    ASSERT_EQ(items[i].toString(), expected[i]) << i;
  EXPECT_EQ(json(root), json(read_json(json(root))));
}

TEST(VyParserDoc, ConcurrentFirstReadsOfOneTree)
{
  std::string text = "d5:filesl";
  for (int i = 0; i < 200; ++i)
    text += "d6:lengthi" + std::to_string(i) + "e4:pathl1:a" + std::to_string(i % 10) + ":" + std::string(size_t(i % 10), 'x') + "ee";
  text += "ee";
  VyParserVal root = read_bencode(text);
  auto reader = [&root] {
    const VyParserVal::Array &files = root["files"].getArray();
    ASSERT_EQ(files.size(), 200u);
    int64_t sum = 0;
    for (const VyParserVal &f : files)
    {
      sum += f.getDict().at("length").getInt();
      EXPECT_EQ(f["path"].getArray()[1].getBytes().size(), size_t(f["length"].getInt() % 10));
    }
    EXPECT_EQ(sum, 199 * 200 / 2);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back(reader);
  for (std::thread &t : threads)
    t.join();
}

TEST(VyParserDoc, ParsingIntoAMemberOfAParsedTree)
{
  VyParserVal root = read_json("{\"a\":1,\"b\":{\"c\":2}}");
  VyJson r;
  std::string more = "[3,{\"d\":4}]";
  const uint8_t *cur = reinterpret_cast<const uint8_t *>(more.data());
  uint32_t left = uint32_t(more.size());
  ASSERT_TRUE(r.parseValue(&cur, &left, root.at("a")));
  ASSERT_TRUE(r.parseString("\"s\""));
  root.at("b").at("c") = r.root;
  EXPECT_EQ(json(root), "{\"a\":[3,{\"d\":4}],\"b\":{\"c\":\"s\"}}");
}

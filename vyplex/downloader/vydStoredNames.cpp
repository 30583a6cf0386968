#include "vyplex/downloader/vydStoredNames.h"

#include "vyplex/base/vyNoCase.h"
#include "vyplex/downloader/vydLoadLimits.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <vector>

namespace
{
constexpr int kPieceLength = 16384;

// The library's reading of an "info" dictionary; null when it does not read it.
std::unique_ptr<lt::torrent_info> library_reading(const std::string &info)
{
  const lt::load_torrent_limits limits = vyd_load_limits(info.size());
  try
  {
    lt::error_code ec;
    const lt::bdecode_node node = lt::bdecode(lt::span<const char>(info.data(), std::ptrdiff_t(info.size())), ec,
      nullptr, limits.max_decode_depth, limits.max_decode_tokens);
    if (ec)
      return nullptr;
    auto torrent = std::make_unique<lt::torrent_info>(lt::info_hash_t());
    if (!torrent->parse_info_section(node, ec, limits.max_pieces) || ec)
      return nullptr;
    return torrent;
  }
  catch (const std::exception &)
  {
    return nullptr;
  }
}

void append_string(std::string &out, std::string_view text)
{
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

uint64_t no_case_hash(std::string_view text)
{
  uint64_t h = 14695981039346656037ull; // FNV-1a
  for (char c : text)
    h = (h ^ vy_lower(uint8_t(c))) * 1099511628211ull;
  return h;
}

// The distinct path elements of a manifest, in the order first met, for the library to
// read. Elements that differ only in ASCII letter case are read once: the library
// treats such names alike, and two of them in one folder would be renamed apart.
class Elements
{
public:
  // Notes one element of the path of file number `file` (kept for the message).
  void add(std::string_view element, size_t file);
  // Has the library read the elements noted. Empty when it keeps each as it is;
  // otherwise why not, naming the first file that holds an element it changes.
  std::string problem(const std::function<std::string(size_t)> &name) const;

private:
  struct Element
  {
    size_t offset; // in text
    size_t length;
    uint64_t hash; // of the element in lower case
    size_t file;   // the first file holding it
  };
  std::string_view textOf(const Element &e) const { return std::string_view(text).substr(e.offset, e.length); }
  void place(uint32_t index);

  std::string text;              // the distinct elements, one after the other
  std::vector<Element> elements; // in the order they were first met
  std::vector<uint32_t> slots;   // open-addressed set: index in elements + 1; 0 is free
};

void Elements::place(uint32_t index)
{
  const size_t mask = slots.size() - 1;
  for (size_t i = size_t(elements[index].hash) & mask;; i = (i + 1) & mask)
    if (!slots[i])
    {
      slots[i] = index + 1;
      return;
    }
}

void Elements::add(std::string_view element, size_t file)
{
  const uint64_t hash = no_case_hash(element);
  if (!slots.empty())
  {
    const size_t mask = slots.size() - 1;
    for (size_t i = size_t(hash) & mask; slots[i]; i = (i + 1) & mask)
    {
      const Element &e = elements[slots[i] - 1];
      if (e.hash == hash && vy_equals_no_case(textOf(e), element))
        return;
    }
  }
  elements.push_back(Element{text.size(), element.size(), hash, file});
  text += element;
  if ((elements.size() + 1) * 2 > slots.size())
  {
    slots.assign(slots.empty() ? 64 : slots.size() * 2, 0);
    for (uint32_t k = 0; k < elements.size(); ++k)
      place(k);
  }
  else
    place(uint32_t(elements.size() - 1));
}

std::string Elements::problem(const std::function<std::string(size_t)> &name) const
{
  if (elements.empty())
    return std::string();
  // One byte per file, in one folder below the torrent's name.
  std::string info;
  info.reserve(text.size() + elements.size() * 32 + 64);
  info += "d5:filesl";
  for (const Element &e : elements)
  {
    info += "d6:lengthi1e4:pathl";
    append_string(info, textOf(e));
    info += "ee";
  }
  const size_t pieces = (elements.size() + kPieceLength - 1) / kPieceLength;
  info += "e4:name1:n12:piece lengthi" + std::to_string(kPieceLength) + "e6:pieces";
  append_string(info, std::string(pieces * 20, '\0'));
  info += 'e';
  const std::unique_ptr<lt::torrent_info> torrent = library_reading(info);
  if (!torrent || size_t(torrent->files().num_files()) != elements.size())
    return "Refused the manifest: the torrent library cannot read its file names";
  const lt::file_storage &files = torrent->files();
  for (size_t k = 0; k < elements.size(); ++k)
  {
    const std::string_view element = textOf(elements[k]);
    const auto stored = files.file_name(lt::file_index_t(int(k)));
    if (std::string_view(stored.data(), stored.size()) != element)
      return "Refused file " + name(elements[k].file) + ": the torrent library stores \"" + std::string(element) +
             "\" in its path as \"" + std::string(stored.data(), stored.size()) + "\"";
  }
  return std::string();
}

std::string_view view_of(const lt::bdecode_node &node)
{
  const auto text = node.string_value();
  return std::string_view(text.data(), text.size());
}
} // namespace

std::string vyd_stored_name_problem(const uint8_t *data, size_t size, size_t count,
  const std::function<std::string_view(size_t)> &given)
{
  if (count == 0)
    return std::string();
  const std::string cannot = "Refused the manifest: the torrent library cannot read its file list";
  const lt::load_torrent_limits limits = vyd_load_limits(size);
  lt::error_code ec;
  const lt::bdecode_node top = lt::bdecode(lt::span<const char>(reinterpret_cast<const char *>(data), std::ptrdiff_t(size)),
    ec, nullptr, limits.max_decode_depth, limits.max_decode_tokens);
  const lt::bdecode_node info = ec ? lt::bdecode_node() : top.dict_find_dict("info");
  if (!info)
    return cannot;
  Elements elements;
  size_t k = 0;
  std::string joined;
  auto compare = [&](std::string_view given) {
    if (joined == given)
      return std::string();
    return "Refused file " + std::string(given) + ": the torrent library reads its path as " + joined;
  };
  const lt::bdecode_node files = info.dict_find_list("files");
  if (!files)
  {
    // One file, named by the torrent's name.
    lt::bdecode_node name = info.dict_find_string("name.utf-8");
    if (!name)
      name = info.dict_find_string("name");
    if (!name || count != 1)
      return cannot;
    joined.assign(view_of(name));
    if (std::string problem = compare(given(0)); !problem.empty())
      return problem;
    elements.add(view_of(name), 0);
  }
  else
  {
    for (int i = 0; i < files.list_size(); ++i)
    {
      const lt::bdecode_node file = files.list_at(i);
      if (file.type() != lt::bdecode_node::dict_t)
        return cannot;
      if (file.dict_find_string_value("attr").find('p') != lt::string_view::npos)
        continue;
      lt::bdecode_node path = file.dict_find_list("path.utf-8");
      if (!path)
        path = file.dict_find_list("path");
      if (!path)
        return cannot;
      if (k == count)
        return "Refused the manifest: the torrent library reads more files in it than the manifest lists";
      joined.clear();
      for (int e = 0; e < path.list_size(); ++e)
      {
        const lt::bdecode_node element = path.list_at(e);
        if (element.type() != lt::bdecode_node::string_t)
          return cannot;
        elements.add(view_of(element), k);
        if (element.string_length() == 0)
          continue;
        if (!joined.empty())
          joined += '/';
        joined += view_of(element);
      }
      if (std::string problem = compare(given(k)); !problem.empty())
        return problem;
      ++k;
    }
    if (k != count)
      return "Refused file " + std::string(given(k)) + ": the torrent library does not read it in the manifest";
  }
  return elements.problem([&](size_t file) { return std::string(given(file)); });
}

#include "vyplex/downloader/vydStoredNames.h"

#include "vyplex/downloader/vydLoadLimits.h"
#include "vyplex/downloader/vydNoCase.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>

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
} // namespace

size_t VydStoredNames::NoCaseHash::operator()(const std::string &text) const
{
  uint64_t h = 14695981039346656037ull; // FNV-1a
  for (char c : text)
    h = (h ^ vyd_lower(uint8_t(c))) * 1099511628211ull;
  return size_t(h);
}

bool VydStoredNames::NoCaseEqual::operator()(const std::string &a, const std::string &b) const
{
  return vyd_equals_no_case(a, b);
}

void VydStoredNames::add(std::string &&element, size_t file)
{
  const auto [it, added] = firstFile.try_emplace(std::move(element), file);
  if (added)
    order.push_back(&*it);
}

std::string VydStoredNames::problem(const std::function<std::string(size_t)> &name) const
{
  if (order.empty())
    return std::string();
  // One byte per file, in one folder below the torrent's name.
  std::string info = "d5:filesl";
  for (const Map::value_type *element : order)
  {
    info += "d6:lengthi1e4:pathl";
    append_string(info, element->first);
    info += "ee";
  }
  const size_t pieces = (order.size() + kPieceLength - 1) / kPieceLength;
  info += "e4:name1:n12:piece lengthi" + std::to_string(kPieceLength) + "e6:pieces";
  append_string(info, std::string(pieces * 20, '\0'));
  info += 'e';
  const std::unique_ptr<lt::torrent_info> torrent = library_reading(info);
  if (!torrent || size_t(torrent->files().num_files()) != order.size())
    return "Refused the manifest: the torrent library cannot read its file names";
  const lt::file_storage &files = torrent->files();
  for (size_t k = 0; k < order.size(); ++k)
  {
    const std::string &element = order[k]->first;
    const auto stored = files.file_name(lt::file_index_t(int(k)));
    if (std::string_view(stored.data(), stored.size()) != element)
      return "Refused file " + name(order[k]->second) + ": the torrent library stores \"" + element +
             "\" in its path as \"" + std::string(stored.data(), stored.size()) + "\"";
  }
  return std::string();
}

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

uint64_t no_case_hash(std::string_view text)
{
  uint64_t h = 14695981039346656037ull; // FNV-1a
  for (char c : text)
    h = (h ^ vyd_lower(uint8_t(c))) * 1099511628211ull;
  return h;
}
} // namespace

void VydStoredNames::place(uint32_t index)
{
  const size_t mask = slots.size() - 1;
  for (size_t i = size_t(elements[index].hash) & mask;; i = (i + 1) & mask)
    if (!slots[i])
    {
      slots[i] = index + 1;
      return;
    }
}

void VydStoredNames::add(std::string_view element, size_t file)
{
  const uint64_t hash = no_case_hash(element);
  if (!slots.empty())
  {
    const size_t mask = slots.size() - 1;
    for (size_t i = size_t(hash) & mask; slots[i]; i = (i + 1) & mask)
    {
      const Element &e = elements[slots[i] - 1];
      if (e.hash == hash && vyd_equals_no_case(textOf(e), element))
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

std::string VydStoredNames::problem(const std::function<std::string(size_t)> &name) const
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

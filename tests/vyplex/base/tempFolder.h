// TempFolder: a fresh scratch folder under the system's temporary folder for one test, removed
// with everything in it when the object goes (symbolic links are removed, never followed), with
// small helpers to write, read and test files by their path relative to it.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempFolder
{
public:
  TempFolder()
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vyfs_test_XXXXXX").string();
    char *made = mkdtemp(tmpl.data());
    root_ = made ? made : "";
  }
  ~TempFolder()
  {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }

  VyPath path(const std::string &rel = "") const { return rel.empty() ? VyPath(root_) : VyPath(root_).join(rel); }
  std::string str(const std::string &rel = "") const { return path(rel).str(); }

  // Writes a file (creating its folders).
  void file(const std::string &rel, const std::string &content = "x") const
  {
    std::filesystem::path p(str(rel));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void folder(const std::string &rel) const { std::filesystem::create_directories(str(rel)); }
  bool exists(const std::string &rel) const
  {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(str(rel), ec));
  }
  std::string read(const std::string &rel) const
  {
    std::ifstream in(str(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

private:
  std::string root_;
};

// vyp_fixture: writes a game folder and its ".vyp" manifest from a JSON description.
//
//   vyp_fixture DESCRIPTION.json GAME_FOLDER MANIFEST.vyp
//
// The description (every key optional but "files"):
//   { "format": 2, "project": "game", "version": "1.0", "name": "game", "folder": "",
//     "pieceLength": 16384, "padFiles": false, "hashPieces": true, "platform": "mac",
//     "files": [ { "path": "bin/game.zip", "data": "...", "size": 100, "length": -1,
//                  "mtime": 1700000000, "tags": ["bin", "pack_hd"], "onDisk": true,
//                  "rawPath": ["..", "x"],
//                  "zip": [ { "name": "a.dylib", "data": "...", "mtime": 0,
//                             "symlink": false, "folder": false } ] } ],
//     "tags": [ { "name": "ignorable", "platforms": { "mac": ["*.log"], "": ["*.tmp"] } } ],
//     "extraKeys": { "skin": "bytes" } }
// It prints the info-hash in hexadecimal.
#include "tests/support/manifestFixture.h"

#include "vyplex/base/vyFileSystem.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
  if (argc != 4)
  {
    std::fprintf(stderr, "usage: %s DESCRIPTION.json GAME_FOLDER MANIFEST.vyp\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!vy_read_file(VyPath(argv[1]), bytes))
  {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  VydFixture fixture;
  std::string error;
  if (!vyd_fixture_from_json(std::string(bytes.begin(), bytes.end()), fixture, &error))
  {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  VydFixtureOutput out;
  if (!vyd_fixture_write(fixture, VyPath(argv[2]), VyPath(argv[3]), &out))
  {
    std::fprintf(stderr, "cannot write the game folder or the manifest\n");
    return 1;
  }
  for (uint8_t b : out.infoHash)
    std::printf("%02x", b);
  std::printf("\n");
  return 0;
}

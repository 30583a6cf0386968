#pragma once
// LocTextPool: interned texts that never move. Each distinct text is copied once into large
// chunks that are only appended to; interning an equal text again answers the same pointer.
// Nothing is freed before clear(), so a text handed out stays valid while other threads go on
// loading tables. Texts start 4-byte aligned (the table store tags text addresses in the two
// low bits). Not thread-safe: the owner serialises calls.
#include <cstddef>
#include <string_view>
#include <unordered_set>

class LocTextPool
{
public:
  LocTextPool() = default;
  ~LocTextPool() { clear(); }
  LocTextPool(const LocTextPool &) = delete;
  LocTextPool &operator=(const LocTextPool &) = delete;

  // The pool's copy of the len bytes at text (a terminator is added).
  const char *intern(const char *text, size_t len);
  const char *intern(const char *text);
  // Frees every text.
  void clear();
  // Number of distinct texts and bytes held in chunks.
  size_t textCount() const { return texts.size(); }
  size_t bytesUsed() const { return usedBytes; }

private:
  struct Chunk
  {
    Chunk *next;
    size_t size, used;
    char *data() { return reinterpret_cast<char *>(this + 1); }
  };
  static constexpr size_t CHUNK_SIZE = 256 * 1024 - sizeof(Chunk);

  char *place(size_t bytes);

  Chunk *head = nullptr;
  size_t usedBytes = 0;
  std::unordered_set<std::string_view> texts;
};

#pragma once
// Counter files as bytes, for checking what a reader in another process sees.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace ShmemTest {

/// The shared temporary root, with paths as the file system library takes them.
class TempRoot : public TestSupport::TempRoot {
 public:
  std::filesystem::path file(std::string const& relative) const { return pathOf(relative); }
};

inline std::vector<unsigned char> readBytes(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(std::filesystem::path const& path, std::vector<unsigned char> const& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

template <class T>
T wordAt(std::vector<unsigned char> const& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

template <class T>
void putWord(std::vector<unsigned char>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace ShmemTest

// Summing a file's size and CRC-32.
#include "package/file_check.h"

#include <vector>

#include "package/crc32.h"
#include "platform/unique_file.h"

namespace package {

void FileCheckSum::Add(const unsigned char* bytes, std::size_t count) {
  crc_ = Crc32(crc_, bytes, count);
  size_ += count;
}

std::optional<FileCheck> CheckOfFile(const std::wstring& path) {
  const platform::UniqueFile file(platform::OpenFile(path, "rb"));
  if (!file) return std::nullopt;
  FileCheckSum sum;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  for (;;) {
    const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get());
    sum.Add(chunk.data(), read);
    if (read < chunk.size()) break;
  }
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return sum.check();
}

}  // namespace package

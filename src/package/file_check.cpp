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

std::optional<FileCheck> CheckOfStream(std::FILE* stream) {
  FileCheckSum sum;
  // Small enough for the update's memory bound, large enough that the reads
  // cost nothing beside the CRC-32.
  std::vector<unsigned char> chunk(std::size_t{64} << 10);
  for (;;) {
    const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), stream);
    sum.Add(chunk.data(), read);
    if (read < chunk.size()) break;
  }
  if (std::ferror(stream) != 0) return std::nullopt;
  return sum.check();
}

std::optional<FileCheck> CheckOfFile(const std::wstring& path) {
  const platform::UniqueFile file(platform::OpenFile(path, "rb"));
  if (!file) return std::nullopt;
  return CheckOfStream(file.get());
}

}  // namespace package

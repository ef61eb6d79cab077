// The packer tests' temporary tree, package reader and output capture.
#include "packer_test_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "packer/append_tree.h"

namespace {

// Reads `size` bytes starting at `at` as a little-endian number, lowest byte first, so the bytes
// 07 00 give 7; the caller must make sure all `size` bytes lie inside `bytes`.
std::uint64_t ReadLittleEndian(const Bytes& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

// Inflates the stream starting at `at`; its length goes to `used`.
bool InflateFrom(const Bytes& bytes, std::size_t at, Bytes& content, std::size_t& used) {
  // A zeroed z_stream leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(bytes.data() + at);
  stream.avail_in = static_cast<uInt>(bytes.size() - at);
  unsigned char buffer[4096];
  int result = Z_OK;
  // inflate keeps returning Z_OK while it makes progress and Z_STREAM_END once the stream is
  // complete; any error, such as input that ends too early, also ends the loop, and the function
  // then returns false.
  while (result == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    content.insert(content.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  // inflate stops at the end of the stream and leaves the rest of the input unread. `used` is
  // therefore the stream's exact length, and the bytes after it belong to the next record.
  used = bytes.size() - at - stream.avail_in;
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

// Each record is the tag "file", a 2-byte count of UTF-16 units, those units, three 8-byte times
// and then a zlib stream.
std::vector<PackedRecord> ParseRecords(const Bytes& payload) {
  std::vector<PackedRecord> records;
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < 6 || std::string(payload.begin() + at, payload.begin() + at + 4) != "file") {
      ADD_FAILURE() << "no record tag at offset " << at;
      return records;
    }
    const std::size_t units = ReadLittleEndian(payload, at + 4, 2);
    // For ".\a.txt" the count is 7, so the times start at at + 20 and the stream starts at at +
    // 44.
    const std::size_t timesAt = at + 6 + 2 * units;
    // The whole head is checked before the path and times are read from it.
    if (payload.size() < timesAt + 24) {
      ADD_FAILURE() << "record head cut short at offset " << at;
      return records;
    }
    PackedRecord record;
    for (std::size_t i = 0; i < units; ++i) {
      record.path += static_cast<wchar_t>(ReadLittleEndian(payload, at + 6 + 2 * i, 2));
    }
    record.times.creation = ReadLittleEndian(payload, timesAt, 8);
    record.times.lastAccess = ReadLittleEndian(payload, timesAt + 8, 8);
    record.times.lastWrite = ReadLittleEndian(payload, timesAt + 16, 8);
    std::size_t used = 0;
    if (!InflateFrom(payload, timesAt + 24, record.content, used)) {
      ADD_FAILURE() << "no whole zlib stream at offset " << timesAt + 24;
      return records;
    }
    record.stream.assign(payload.begin() + timesAt + 24, payload.begin() + timesAt + 24 + used);
    // The next record must start right after this stream, so any stray byte between records fails
    // the tag check.
    at = timesAt + 24 + used;
    records.push_back(record);
  }
  return records;
}

std::vector<std::wstring> PathsOf(const std::vector<PackedRecord>& records) {
  std::vector<std::wstring> paths;
  for (const PackedRecord& record : records) paths.push_back(record.path);
  return paths;
}

// A fixed seed and a linear congruential step give the same content on every run. About a third of
// the steps append the phrase, the others append up to 97 high bytes of the state, and output is
// cut off at exactly `size`.
Bytes MixedContent(std::size_t size) {
  Bytes content;
  content.reserve(size);
  std::uint32_t state = 12345;
  const std::string phrase = "Quorvane patch data, repeated to give deflate matches. ";
  while (content.size() < size) {
    state = state * 1103515245u + 12345u;
    if ((state >> 16) % 3 == 0) {
      for (std::size_t i = 0; i < phrase.size() && content.size() < size; ++i) content.push_back(phrase[i]);
    } else {
      for (int i = 0; i < 97 && content.size() < size; ++i) {
        state = state * 1103515245u + 12345u;
        content.push_back(static_cast<unsigned char>(state >> 24));
      }
    }
  }
  return content;
}

// The probe checks whether DebugOutput reaches stderr. `action` runs exactly once in both
// branches, and is only captured where the probe came back unchanged.
std::optional<std::string> CaptureDebugOutput(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  platform::DebugOutput(L"probe");
  if (testing::internal::GetCapturedStderr() != "probe") {
    action();
    return std::nullopt;
  }
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// Each wide unit is cast to char, so only ASCII text survives unchanged.
std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

std::string AsTraced(const std::wstring& ascii) {
  std::string traced = Narrow(ascii);
  std::replace(traced.begin(), traced.end(), '\\', '/');
  return traced;
}

// Two random draws name the directory, so tests running at the same time do not share a tree.
void PackerTest::SetUp() {
  std::random_device random;
  base_ = std::filesystem::temp_directory_path() /
          ("quorvane-packer-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(base_ / "src");
  root_ = ToProgramPath(base_ / "src");
  package_.reset(platform::OpenFile(ToProgramPath(base_ / "package.bin"), "w+b"));
  ASSERT_TRUE(package_);
}

void PackerTest::TearDown() {
  // The package is closed before its directory is removed, and any removal error is ignored.
  package_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base_, ignored);
}

std::wstring PackerTest::SourcePath(const std::wstring& relative) const { return root_ + L"\\" + relative; }

void PackerTest::MakeDirectory(const std::wstring& relative) const {
  platform::MakeDirectory(SourcePath(relative));
  ASSERT_TRUE(platform::IsDirectory(SourcePath(relative)));
}

void PackerTest::MakeFile(const std::wstring& relative, const Bytes& content) const {
  platform::UniqueFile file(platform::OpenFile(SourcePath(relative), "wb"));
  ASSERT_TRUE(file);
  // An empty vector's data() may be null, which fwrite must not get.
  if (content.empty()) return;
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file.get()), content.size());
}

Bytes PackerTest::PackageBytes() const {
  // Buffered writes are flushed so that reading the file by its path sees them.
  std::fflush(package_.get());
  return ReadWholeFile(base_ / "package.bin");
}

std::vector<PackedRecord> PackerTest::PackTree() const {
  // EXPECT rather than ASSERT, so that a failed walk still lets the records it wrote be parsed.
  EXPECT_TRUE(AppendTree(package_.get(), root_));
  return ParseRecords(PackageBytes());
}

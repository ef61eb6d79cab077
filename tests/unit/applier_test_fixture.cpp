// The applier tests' package builder, carrier and temporary install tree.
#include "applier_test_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "app/globals.h"
#include "applier/apply_records.h"
#include "platform/unique_file.h"
#include "progress/progress.h"

namespace applier_test {
namespace {

// Writes the low `size` bytes of `value`, least significant first, and drops any higher bytes; for
// example 0x0102 with size 2 appends 0x02 then 0x01.
void AppendLittleEndian(Bytes& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Appends the characters without the terminating zero, so "file" adds exactly four bytes.
void AppendText(Bytes& out, const char* text) {
  out.insert(out.end(), text, text + std::char_traits<char>::length(text));
}

}  // namespace

// The head is 4 + 2 + 2 × units + 24 bytes long, so L".\\a" (3 units) gives 36 bytes. The times go
// in the order creation, last access, last write, and the stream is appended as given, not
// compressed here.
Bytes FileRecord(const std::wstring& path, const Bytes& stream, const platform::FileTimes& times) {
  Bytes record;
  AppendText(record, "file");
  AppendLittleEndian(record, path.size(), 2);
  for (const wchar_t unit : path) AppendLittleEndian(record, static_cast<std::uint16_t>(unit), 2);
  AppendLittleEndian(record, times.creation, 8);
  AppendLittleEndian(record, times.lastAccess, 8);
  AppendLittleEndian(record, times.lastWrite, 8);
  record.insert(record.end(), stream.begin(), stream.end());
  return record;
}

// Compresses `content` and takes the default times, so each record built this way carries
// kRecordTimes.
Bytes FileRecordOf(const std::wstring& path, const Bytes& content) {
  return FileRecord(path, CompressAtLevel6(content));
}

Bytes MixedContent(std::size_t size, std::uint32_t seed) {
  static const char kPhrase[] = "Quorvane data block, repeated so that deflate finds matches. ";
  const Bytes noise = Noise(size, seed);
  Bytes content(size);
  // Runs of 200 bytes, alternately text and noise.
  for (std::size_t i = 0; i < size; ++i) {
    // With runs of 200, i = 250 gives 250 / 200 = 1, odd, so noise[250]; i = 450 gives 2, even, so
    // the phrase at 450 modulo its length without the terminating zero, which keeps zero bytes out
    // of the text runs.
    content[i] =
        (i / 200) % 2 == 0 ? static_cast<unsigned char>(kPhrase[i % (sizeof kPhrase - 1)]) : noise[i];
  }
  return content;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes content(size);
  std::uint32_t state = seed;
  for (unsigned char& byte : content)
    byte = static_cast<unsigned char>((state = state * 1664525u + 1013904223u) >> 24);
  return content;
}

Bytes Package(const Bytes& records) {
  return PackageWithLength(records, static_cast<std::uint32_t>(records.size()));
}

// The trailer adds 8 bytes: 10 bytes of records with length 10 give 18 bytes ending in 0x0A 0 0 0.
// A length other than the records' size gives a trailer that does not match them.
Bytes PackageWithLength(const Bytes& records, std::uint32_t payloadLength) {
  Bytes package = records;
  AppendText(package, "feof");
  AppendLittleEndian(package, payloadLength, 4);
  return package;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void WriteWholeFile(const std::filesystem::path& path, const Bytes& content) {
  platform::UniqueFile file(platform::OpenFile(ToProgramPath(path), "wb"));
  // A failed ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_TRUE(file) << path;
  // An empty vector's data() may be null, which fwrite must not be given.
  if (!content.empty()) {
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file.get()), content.size());
  }
}

std::vector<std::string> TreeUnder(const std::filesystem::path& root) {
  std::vector<std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    tree.push_back(entry.is_directory() ? relative + "/" : relative);
  }
  // The directory iterator's order is unspecified; sorting makes the lists comparable and puts
  // "data/" before the names under it. The root itself is not listed.
  std::sort(tree.begin(), tree.end());
  return tree;
}

TreeSnapshot SnapshotUnder(const std::filesystem::path& root) {
  TreeSnapshot snapshot;
  for (const std::string& entry : TreeUnder(root)) {
    if (entry.back() == '/') {
      snapshot[entry] = {};
    } else {
      // The time is kept as the file clock's tick count, so snapshots compare write times exactly.
      snapshot[entry] = {ReadWholeFile(root / entry),
                         std::filesystem::last_write_time(root / entry).time_since_epoch().count()};
    }
  }
  return snapshot;
}

void ApplierTest::SetUp() {
  std::random_device random;
  base_ = std::filesystem::temp_directory_path() /
          ("quorvane-applier-" + std::to_string(random()) + std::to_string(random()));
  install_ = base_ / "install";
  carrier_ = base_ / "carrier.exe";
  std::filesystem::create_directories(install_);
  g_installDir = ToProgramPath(install_);
}

void ApplierTest::TearDown() {
  g_installDir.clear();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing in TearDown.
  std::filesystem::remove_all(base_, ignored);
}

void ApplierTest::WriteCarrier(const Bytes& packages) const {
  // Not a real program: the reader only looks at the carrier's end.
  Bytes image = Noise(5000, 99);
  image[0] = 'M';
  image[1] = 'Z';
  WriteWholeFile(carrier_, Concat({image, packages}));
}

applier::RecoveryResult RecoverCutOff(platform::HeldTree& tree, applier::UpdateFault* fault) {
  applier::UpdateFault found;
  // RecoverCutOffUpdate always gets a fault to fill; it is copied out only when the caller passed
  // one.
  const applier::RecoveryResult result = applier::RecoverCutOffUpdate(tree, g_installDir, progress::OfUpdate(), found);
  if (fault != nullptr) *fault = found;
  return result;
}

ApplyRun ApplierTest::ApplyCarrier() const {
  ApplyRun run;
  platform::UniqueFile carrier(platform::OpenFile(ToProgramPath(carrier_), "rb"));
  EXPECT_TRUE(carrier);
  // Each early return leaves the later fields at their defaults: a package that is not found keeps
  // opened at kDamagedIndex, no results and committed false.
  if (!carrier) return run;
  package::PackageBounds bounds;
  run.located = package::LocatePackage(carrier.get(), bounds);
  if (run.located != package::LocateResult::kFound) return run;
  package::PackageReader reader;
  run.opened = reader.Open(carrier.get(), bounds);
  if (run.opened != package::OpenResult::kRecords && run.opened != package::OpenResult::kIndexed) return run;
  applier::Update update(g_installDir, progress::OfUpdate());
  // The callback records each result and hands it back, so WalkRecords decides from it whether to
  // go on.
  const bool staged = applier::WalkRecords(reader, [&run, &update](package::PackageReader& next) {
    run.results.push_back(ApplyNextRecord(next, update));
    return run.results.back();
  });
  // The && keeps Commit from being called when staging did not complete; the fault is read in
  // either case.
  run.committed = staged && update.Commit();
  run.fault = update.fault();
  return run;
}

}  // namespace applier_test

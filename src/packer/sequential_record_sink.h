// The record writer that packs each file when the walk hands it over.
#pragma once

#include <optional>

#include "packer/record_sink.h"

namespace packer {

class SequentialRecordSink : public RecordSink {
 public:
  // Packs into `package`, relative to `sourceRoot`, which must outlive the
  // sink.
  SequentialRecordSink(std::FILE* package, const std::wstring& sourceRoot);
  bool Add(const std::wstring& sourcePath) override;
  bool Finish() override { return true; }

 private:
  PackageStreamOutput output_;
  const std::wstring& sourceRoot_;
  std::optional<platform::FileIdentity> package_;
};

}  // namespace packer

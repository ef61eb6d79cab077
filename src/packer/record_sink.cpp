// What the record writers share: the account of files left out and of the
// records written.
#include "packer/record_sink.h"

#include "packer/debug_trace.h"
#include "packer/pack_observer.h"

namespace packer {
namespace {

// Gives the reason's words for the trace line; kNothing, or any value outside the enum, falls
// through to the empty string, so the format still gets a valid pointer.
const wchar_t* ReasonText(LeftOutBecause why) {
  switch (why) {
    case LeftOutBecause::kCannotBeRead:
      return L"cannot be read";
    case LeftOutBecause::kTimesUnreadable:
      return L"its times cannot be read";
    case LeftOutBecause::kOutsideTheRoot:
      return L"not below the source folder";
    case LeftOutBecause::kIsThePackage:
      return L"the package is being written to it";
    case LeftOutBecause::kNothing:
      break;
  }
  return L"";
}

}  // namespace

void RecordSink::NoteLeftOut(const std::wstring& sourcePath, LeftOutBecause why) {
  DebugTrace(L"left out, %ls: %ls\n", ReasonText(why), platform::DisplayPath(sourcePath).c_str());
  // The package's own file is traced but not counted, so filesLeftOut stays zero when it is the
  // only file left out.
  if (why != LeftOutBecause::kIsThePackage) ++filesLeftOut_;
}

void RecordSink::NoteWritten(std::uint64_t fileBytes) {
  // The observer is looked up at each record, so with none set the record goes untold.
  if (PackObserver* observer = CurrentPackObserver()) observer->RecordWritten(fileBytes);
}

}  // namespace packer

// The staging's shared work: checks, listing, folders and partial files.
#include "applier/staging_context.h"

#include "applier/base_file.h"
#include "applier/copy_step.h"

namespace applier {

bool StagingContext::Fail(const UpdateFault& found) {
  if (fault.kind == FaultKind::kNone) fault = found;
  return false;
}

bool StagingContext::Fail(FaultKind kind, const std::wstring& path) { return Fail(UpdateFault{kind, path, 0, 0}); }

DestinationCheck StagingContext::Check(const package::RecordHead& head, package::RecordKind kind) {
  UpdateFault found;
  DestinationCheck check =
      CheckDestination(tree, steps.installDir(), head, kind, links, found, BaseReading::kOnTheWayOrResult);
  if (!check.ok) Fail(found);
  return check;
}

bool StagingContext::List(const Step& step, const std::wstring& packagePath, const std::wstring& sourcePath) {
  const Step& listed = steps.Add(step, packagePath, sourcePath);
  // Named in the journal before anything is made for it.
  return journal.AddStep(steps.EntryOf(listed)) || Fail(FaultKind::kCannotStage, packagePath);
}

bool StagingContext::NoteMissingFolders(const std::wstring& file) {
  std::wstring name;
  if (tree.FolderOf(file, name, nullptr) != nullptr) return true;
  // The shallowest folder missing, and every one below it, is named.
  const std::wstring spelled = SpelledPath(file);
  bool missing = false;
  for (std::size_t end = spelled.find(L'\\'); end != std::wstring::npos; end = spelled.find(L'\\', end + 1)) {
    const std::wstring folder = spelled.substr(0, end);
    missing = missing || tree.FolderOf(folder + L"\\*", name, nullptr) == nullptr;
    if (missing && !journal.AddFolder(folder)) return false;
  }
  return true;
}

StepPaths StagingContext::MakeFoldersOf(const Step& step) {
  // Named in the journal before they are made, each in its held parent.
  if (!NoteMissingFolders(steps.PackagePathOf(step))) return StepPaths{&NoFolder(), {}, {}, {}};
  return steps.PathsOf(step, &createdFolders);
}

platform::UniqueFile StagingContext::CreatePartial(Step& listed) {
  const StepPaths paths = MakeFoldersOf(listed);
  // The creation is exclusive: a file of that name is never touched.
  platform::UniqueFile partial(paths.folder->CreateNewFile(paths.partial));
  if (partial) std::setvbuf(partial.get(), partialBuffer.data(), _IOFBF, partialBuffer.size());
  // The undo touches a name only while it still leads to this file.
  listed.partial = partial ? platform::IdentityOfStream(partial.get()) : std::nullopt;
  if (!listed.partial) {
    partial.reset();
    RemoveIfStill(*paths.folder, paths.partial, listed.partial);
    Fail(FaultKind::kCannotStage, steps.PackagePathOf(listed));
  }
  return partial;
}

platform::UniqueFile StagingContext::StartPartial(const Step& step, const std::wstring& packagePath,
                                                  const std::wstring& sourcePath) {
  if (!List(step, packagePath, sourcePath)) return nullptr;
  platform::UniqueFile partial = CreatePartial(steps.steps().back());
  if (!partial) steps.steps().pop_back();  // made nothing that stays
  return partial;
}

platform::UniqueFile StagingContext::Reopen(const Step& step, const std::wstring& path) {
  UpdateFault found;
  found.path = path;
  std::wstring name;
  const platform::HeldFolder* folder = tree.FolderOf(path, name, nullptr);
  platform::UniqueFile opened;
  const BaseState state =
      folder != nullptr ? OpenBaseFile(*folder, name, step.content.size, found, opened) : BaseState::kMissing;
  if (state == BaseState::kMissing) found.kind = FaultKind::kBaseMissing;
  // Another file put in its place since its check is no base.
  if (state == BaseState::kMatches && !(platform::IdentityOfStream(opened.get()) == step.old)) {
    found.kind = FaultKind::kBaseNotAFile;
  }
  if (found.kind == FaultKind::kNone) return opened;
  Fail(found);
  return nullptr;
}

FromBase CheckFromBase(StagingContext& context, std::FILE* package, const package::RecordHead& head,
                       package::RecordKind kind) {
  FromBase staged;
  // The destination is replaced as a whole file's is.
  package::RecordHead destination;
  destination.path = head.path;
  const DestinationCheck check = context.Check(destination, package::RecordKind::kFile);
  if (!check.ok) return staged;
  Step& step = staged.step;
  step.replaces = check.occupant == platform::Occupant::kReplaceable;
  step.times = head.times;
  step.content = head.newFile;
  step.checked = true;
  UpdateFault ignored;
  if (step.replaces && CheckBaseFile(*check.folder, check.name, head.newFile, ignored) == BaseState::kMatches) {
    step.kind = StepKind::kTimes;
    step.state = StepState::kStaged;
    staged.done = true;
    const bool listed = HasOtherNames(*check.folder, check.name) ? StageCopyOfDestination(context, step, head.path)
                                                                 : context.List(step, head.path);
    staged.ok = listed &&
                (kind == package::RecordKind::kCopy || SkipInstructions(package, head) ||
                 context.Fail(FaultKind::kBadDelta, head.path));
    return staged;
  }
  // Here only what costs no read: the content is checked as it is read.
  UpdateFault fault;
  staged.base = CheckBaseElsewhere(context.tree, context.steps.installDir(), head, context.links, fault,
                                   BaseReading::kOnTheWay);
  staged.ok = staged.base.ok || context.Fail(fault);
  return staged;
}

bool StageCopyOfDestination(StagingContext& context, Step step, const std::wstring& path) {
  step.kind = StepKind::kDelta;
  step.state = StepState::kStaging;
  platform::UniqueFile partial = context.StartPartial(step, path);
  if (!partial) return false;
  Step& staged = context.steps.steps().back();
  const StepPaths paths = context.steps.PathsOf(staged);
  const platform::UniqueFile destination(paths.folder->OpenForReading(paths.destination));
  if (!destination) return context.Fail(FaultKind::kBaseUnreadable, path);
  const UpdateFault fault = copy_step::CopyIntoPartial(path, path, step.content, destination.get(), partial.release());
  if (fault.kind != FaultKind::kNone) return context.Fail(fault);
  staged.state = StepState::kStaged;
  return true;
}

bool SkipInstructions(std::FILE* package, const package::RecordHead& head) {
  // Stream by stream: a long is 32 bits on Windows.
  for (const std::uint32_t length : head.streamLengths) {
    for (std::uint32_t left = length; left > 0;) {
      const std::uint32_t step = left < (1u << 30) ? left : (1u << 30);
      if (std::fseek(package, static_cast<long>(step), SEEK_CUR) != 0) return false;
      left -= step;
    }
  }
  return true;
}

}  // namespace applier

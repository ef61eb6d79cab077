// The texts, captions and styles of the program's message boxes.
#include "app/messages.h"

#include "platform/platform.h"

namespace {

// Caption of pack mode's two error boxes, about the output file; every apply-mode box uses
// kApplyCaption instead.
constexpr wchar_t kErrorCaption[] = L"ERROR";

}  // namespace

// Also the title of the update's progress window, which RunApplyMode hands to ProgressDisplay.
const wchar_t kApplyCaption[] = L"『Quorvane』更新プログラム";
const wchar_t kUpdatingText[] = L"『Quorvane』を更新しています…";
const wchar_t kRecoveringText[] = L"中断された更新を片付けています…";
const wchar_t kCommittingText[] = L"ファイルを置き換えています…";
const wchar_t kUndoingText[] = L"更新を元に戻しています…";
const wchar_t kCancellingText[] = L"キャンセルしています…";
const wchar_t kCancelWord[] = L"キャンセル";
// Shown by Windows while a shutdown waits, which LinesFor asks for only during the commit phase.
const wchar_t kShutdownReason[] = L"『Quorvane』を更新しています。終わるまでお待ちください。";

void ShowOutputOpenError() {
  platform::ShowMessageBox(L"出力ファイルが開けません。", kErrorCaption, platform::kMbOk);
}

void ShowOutputWriteError() {
  platform::ShowMessageBox(L"出力ファイルに書き込めません。", kErrorCaption, platform::kMbOk);
}

void ShowNotInstalled() {
  platform::ShowMessageBox(L"『Quorvane』がインストールされていません。", kApplyCaption, platform::kMbIconError);
}

bool ConfirmUpdate() {
  // Only an explicit No stops; a box that could not be shown (0) goes on.
  return platform::ShowMessageBox(L"『Quorvane』を更新しますか？", kApplyCaption,
                                  platform::kMbYesNo | platform::kMbIconQuestion) != platform::kIdNo;
}

void ShowUpdateFailed() {
  platform::ShowMessageBox(L"『Quorvane』の更新が失敗しました。", kApplyCaption, platform::kMbIconError);
}

void ShowUpdateComplete() {
  platform::ShowMessageBox(L"『Quorvane』の更新が完了しました。", kApplyCaption, platform::kMbIconInformation);
}

// Shown only for a cancel taken while staging, after the update was undone; that is why the text
// can say nothing was changed.
void ShowUpdateCancelled() {
  platform::ShowMessageBox(L"『Quorvane』の更新をキャンセルしました。何も変更されていません。", kApplyCaption,
                           platform::kMbIconWarning);
}

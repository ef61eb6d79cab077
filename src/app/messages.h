// Every message box the program shows. Only the drivers call these.
#pragma once

// Pack mode: the target cannot be opened for appending.
void ShowOutputOpenError();
// Pack mode: the package could not be written whole; the target was cut
// back to its size before the run.
void ShowOutputWriteError();
// Apply mode: no install directory holds the game's engine.
void ShowNotInstalled();
// Apply mode: asks whether to update; false only when the user said No.
bool ConfirmUpdate();
// Apply mode: a record could not be applied.
void ShowUpdateFailed();
// Apply mode: every record was applied.
void ShowUpdateComplete();
// Apply mode: the player cancelled the update while it was staged, and it
// was undone.
void ShowUpdateCancelled();

// The words of the update's progress window (the terminal line natively),
// in the boxes' language.
extern const wchar_t kApplyCaption[];     // the apply-mode boxes' caption
extern const wchar_t kUpdatingText[];     // staging
extern const wchar_t kRecoveringText[];   // setting right an interrupted update
extern const wchar_t kCommittingText[];   // replacing the files
extern const wchar_t kUndoingText[];      // undoing a failed update
extern const wchar_t kCancellingText[];   // after Cancel, until undone
extern const wchar_t kCancelWord[];       // the button
extern const wchar_t kShutdownReason[];   // what Windows shows while a shutdown waits

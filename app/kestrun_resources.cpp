/*
 * Builds the dialog's layout in code, once, on first use. Later calls return a reference to the
 * same constant object, which lives until the program ends.
 */
#include "app/kestrun_resources.h"

namespace kestrun {

const DialogTemplate& KestrunDialogTemplate() {
  static const DialogTemplate resource = [] {
    DialogTemplate dialog;
    dialog.id = IDD_KESTRUN_DIALOG;
    dialog.caption = "Kestrun";
    dialog.width = 133;
    dialog.height = 39;
    DialogControl cancel;
    cancel.id = IDCANCEL;
    cancel.kind = ControlKind::kPushButton;
    cancel.text = "Annuler";
    // The button ends at 33 + 6 = 39, exactly the dialog's height.
    cancel.x = 39, cancel.y = 33, cancel.width = 50, cancel.height = 6;
    cancel.visible = false;
    cancel.enabled = false;
    DialogControl progress;
    progress.id = IDC_PROGRESS1;
    progress.kind = ControlKind::kProgressBar;
    progress.text = "Progress1";
    progress.x = 15, progress.y = 16, progress.width = 102,
    progress.height = 11;
    DialogControl text;
    text.id = IDC_STATIC;
    text.kind = ControlKind::kStaticText;
    text.text = "Downloading Bank in Ram";
    text.x = 16, text.y = 2, text.width = 100, text.height = 12;
    // The order counts: the resource test compares controls with the script's by position.
    dialog.controls = {cancel, progress, text};
    return dialog;
  }();
  return resource;
}

}  // namespace kestrun

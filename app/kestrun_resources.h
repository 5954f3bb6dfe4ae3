// The program's resources: the progress dialog's template and its ids
// (IDD_KESTRUN_DIALOG, IDC_PROGRESS1, from kestrun_resource_ids.h, which the
// Windows build's resource script kestrun.rc reads too; the dialog there is
// this template, and a test holds them together).
#ifndef KESTRUN_APP_KESTRUN_RESOURCES_H_
#define KESTRUN_APP_KESTRUN_RESOURCES_H_

#include "app/kestrun_resource_ids.h"
#include "platform/ui/window_system.h"

namespace kestrun {

// Caption "Kestrun", 133 x 39 dialog units, centred: a hidden, disabled
// "Annuler" button (IDCANCEL), the progress bar IDC_PROGRESS1 and the text
// "Downloading Bank in Ram" above it.
const DialogTemplate& KestrunDialogTemplate();

}  // namespace kestrun

#endif  // KESTRUN_APP_KESTRUN_RESOURCES_H_

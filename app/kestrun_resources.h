// The program's resources: the progress dialog's template and its ids.
#ifndef KESTRUN_APP_KESTRUN_RESOURCES_H_
#define KESTRUN_APP_KESTRUN_RESOURCES_H_

#include "platform/ui/window_system.h"

namespace kestrun {

constexpr UINT IDD_KESTRUN_DIALOG = 102;
constexpr int IDC_PROGRESS1 = 1000;

// Caption "Kestrun", 133 x 39 dialog units, centred: a hidden, disabled
// "Annuler" button (IDCANCEL), the progress bar IDC_PROGRESS1 and the text
// "Downloading Bank in Ram" above it.
const DialogTemplate& KestrunDialogTemplate();

}  // namespace kestrun

#endif  // KESTRUN_APP_KESTRUN_RESOURCES_H_

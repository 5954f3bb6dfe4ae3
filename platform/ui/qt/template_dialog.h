// TemplateDialog: the Qt Widgets window of a dialog resource. It lays the
// resource's controls out where the resource puts them, scaling dialog units
// to pixels by the dialog font's average character size, as the resource
// compiler's units are defined. The window has a title bar and nothing else:
// no close, minimise or maximise button, and neither a close request nor
// Escape closes it; only its owner (the Qt window system) hides it.
//
// Thread rules: GUI thread only, like every widget.
#ifndef KESTRUN_PLATFORM_UI_QT_TEMPLATE_DIALOG_H_
#define KESTRUN_PLATFORM_UI_QT_TEMPLATE_DIALOG_H_

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include "platform/ui/window_system.h"

class QProgressBar;

namespace kestrun {

// The object name of the widget made for control `controlId`, e.g.
// "control1000", by which tests and tools find it.
QString ControlObjectName(int controlId);

// Pixels per 4 horizontal and per 8 vertical dialog units for `font`: the
// average width of the Latin letters and the font's height.
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units in pixels.
QRect DialogUnitsToPixels(int x, int y, int width, int height,
                          DialogBaseUnits units);

// The font of every dialog: the resource font, 8-point sans serif.
QFont DialogFont();

class TemplateDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit TemplateDialog(const DialogTemplate& resource);

  // Shows `state` on the progress bar `controlId`; nothing when there is no
  // such bar. A range without span (upper <= lower) shows an empty bar, not
  // Qt's busy indicator.
  void ShowProgress(int controlId, const ProgressState& state);

  // The progress bar made for `controlId`, or null.
  QProgressBar* ProgressBar(int controlId) const;

 protected:
  // The user cannot close the dialog: it closes when its work is done.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
};

}  // namespace kestrun

#endif  // KESTRUN_PLATFORM_UI_QT_TEMPLATE_DIALOG_H_

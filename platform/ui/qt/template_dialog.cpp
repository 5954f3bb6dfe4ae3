#include "platform/ui/qt/template_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace kestrun {
namespace {

// The letters whose average width is a font's horizontal base unit.
constexpr char kBaseUnitLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The id a control widget was made for, kept on the widget.
constexpr char kControlIdProperty[] = "controlId";

// The widget for one control, owned by `parent` (Qt deletes children with
// their parent).
QWidget* MakeControl(const DialogControl& control, QWidget* parent) {
  QString text = QString::fromStdString(control.text);
  switch (control.kind) {
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(text, parent);
      button->setAutoDefault(false);
      return button;
    }
    case ControlKind::kProgressBar: {
      // The common control draws no text on its bar.
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      bar->setRange(0, 100);
      bar->setValue(0);
      return bar;
    }
    case ControlKind::kStaticText:
      break;
  }
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Widens `rect` about its centre so that `wanted` pixels fit: a font wider
// than its average letter suggests must not cut a text short.
QRect WidenToFit(QRect rect, int wanted) {
  if (wanted <= rect.width()) return rect;
  int grow = wanted - rect.width();
  return rect.adjusted(-grow / 2, 0, grow - grow / 2, 0);
}

}  // namespace

QString ControlObjectName(int controlId) {
  return QStringLiteral("control%1").arg(controlId);
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  int letters =
      metrics.horizontalAdvance(QString::fromLatin1(kBaseUnitLetters));
  // The average of 52 letters, rounded to the nearest pixel.
  return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(int x, int y, int width, int height,
                          DialogBaseUnits units) {
  auto horizontal = [&](int value) { return value * units.x / 4; };
  auto vertical = [&](int value) { return value * units.y / 8; };
  return QRect(horizontal(x), vertical(y), horizontal(width), vertical(height));
}

QFont DialogFont() {
  QFont font(QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

TemplateDialog::TemplateDialog(const DialogTemplate& resource)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QString::fromStdString(resource.caption));
  setFont(DialogFont());
  setSizeGripEnabled(false);
  DialogBaseUnits units = BaseUnitsOf(font());

  QRect bounds =
      DialogUnitsToPixels(0, 0, resource.width, resource.height, units);
  std::vector<std::pair<QWidget*, QRect>> placed;
  for (const DialogControl& control : resource.controls) {
    QWidget* widget = MakeControl(control, this);
    widget->setObjectName(ControlObjectName(control.id));
    widget->setProperty(kControlIdProperty, control.id);
    widget->setEnabled(control.enabled);
    widget->setHidden(!control.visible);
    QRect rect = DialogUnitsToPixels(control.x, control.y, control.width,
                                     control.height, units);
    if (control.kind == ControlKind::kStaticText) {
      rect = WidenToFit(rect, widget->sizeHint().width());
    }
    if (control.visible) bounds = bounds.united(rect);
    placed.emplace_back(widget, rect);
  }
  // A control widened past the left edge moves everything right.
  QPoint shift(bounds.left() < 0 ? -bounds.left() : 0,
               bounds.top() < 0 ? -bounds.top() : 0);
  for (auto& [widget, rect] : placed)
    widget->setGeometry(rect.translated(shift));
  bounds.translate(shift);
  setFixedSize(bounds.right() + 1, bounds.bottom() + 1);
}

void TemplateDialog::ShowProgress(int controlId, const ProgressState& state) {
  QProgressBar* bar = ProgressBar(controlId);
  if (bar == nullptr) return;
  if (state.upper <= state.lower) {
    bar->setRange(0, 1);
    bar->setValue(0);
    return;
  }
  bar->setRange(state.lower, state.upper);
  bar->setValue(state.position);
}

QProgressBar* TemplateDialog::ProgressBar(int controlId) const {
  return findChild<QProgressBar*>(ControlObjectName(controlId),
                                  Qt::FindDirectChildrenOnly);
}

void TemplateDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

void TemplateDialog::reject() {}

}  // namespace kestrun

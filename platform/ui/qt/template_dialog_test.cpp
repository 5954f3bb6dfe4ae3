/*
 * Checks the window built from a dialog resource: the scaling of dialog units, the widgets made
 * and where they lie, the progress shown, and the refusal to close. The tests create the dialog
 * directly and read its child widgets back, with no modal loop or window system involved. Those
 * that need fonts or widgets use a fixture that owns the application; the scaling test is plain
 * arithmetic and does without.
 */
#include "platform/ui/qt/template_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/qt/qt_test_support.h"

namespace kestrun {
namespace {

constexpr int kBarId = 1000;
// The ids become the object names "control1000" and "control2", by which the widgets are found.
constexpr int kButtonId = 2;

// A progress dialog resource: a hidden, disabled button, a bar and a text
// above it.
DialogTemplate ProgressResource(const std::string& text) {
  DialogTemplate resource;
  resource.id = 102;
  resource.caption = "Kestrun";
  resource.width = 133;
  resource.height = 39;
  DialogControl button;
  button.id = kButtonId;
  button.kind = ControlKind::kPushButton;
  button.text = "Annuler";
  button.x = 39, button.y = 33, button.width = 50, button.height = 6;
  button.visible = false;
  button.enabled = false;
  DialogControl bar;
  bar.id = kBarId;
  bar.kind = ControlKind::kProgressBar;
  bar.x = 15, bar.y = 16, bar.width = 102, bar.height = 11;
  DialogControl label;
  label.id = IDC_STATIC;
  label.kind = ControlKind::kStaticText;
  label.text = text;
  // Centred on the bar: 16 + 100 / 2 and 15 + 102 / 2 are both 66 units. The widening test relies
  // on this.
  label.x = 16, label.y = 2, label.width = 100, label.height = 12;
  resource.controls = {button, bar, label};
  return resource;
}

class TemplateDialogTest : public ::testing::Test {
 protected:
  // Qt needs an application before the first widget is made. A dialog local to a test body is gone
  // before this member is destroyed.
  std::unique_ptr<QApplication> application_ = MakeOffscreenApplication();
};

TEST(DialogUnitsTest, ScaleByFourthsAcrossAndEighthsDown) {
  struct Case {
    DialogBaseUnits units;
    QRect dialogUnits;
    QRect pixels;
  };
  // Products are divided last and fractions dropped: at 6 by 13, 133 * 6 / 4 = 199.5 gives 199 and
  // 39 * 13 / 8 = 63.375 gives 63. At 12 the width is 399, not twice 199.
  const Case cases[] = {
      // The classic 8-point dialog font: 6 by 13 pixels.
      {{6, 13}, QRect(0, 0, 133, 39), QRect(0, 0, 199, 63)},
      {{6, 13}, QRect(15, 16, 102, 11), QRect(22, 26, 153, 17)},
      // A font twice as large doubles everything.
      {{12, 26}, QRect(0, 0, 133, 39), QRect(0, 0, 399, 126)},
      {{8, 16}, QRect(4, 8, 0, 0), QRect(8, 16, 0, 0)},
  };
  for (const Case& c : cases) {
    QRect pixels = DialogUnitsToPixels(c.dialogUnits.x(), c.dialogUnits.y(),
                                       c.dialogUnits.width(),
                                       c.dialogUnits.height(), c.units);
    EXPECT_EQ(pixels, c.pixels) << c.units.x << "x" << c.units.y;
  }
}

TEST_F(TemplateDialogTest, BaseUnitsFollowTheFontSize) {
  QFont small = DialogFont();
  QFont large = small;
  large.setPointSize(small.pointSize() * 2);
  DialogBaseUnits smallUnits = BaseUnitsOf(small);
  DialogBaseUnits largeUnits = BaseUnitsOf(large);
  EXPECT_GT(smallUnits.x, 0);
  EXPECT_GT(smallUnits.y, smallUnits.x);  // letters are taller than wide
  // Not exact, since the width is rounded to whole pixels: 312 pixels of letters give (12 + 1) / 2
  // = 6, and 338 give (13 + 1) / 2 = 7. Doubling also doubles the small font's rounding error.
  EXPECT_NEAR(largeUnits.x, 2 * smallUnits.x, 2);
  EXPECT_NEAR(largeUnits.y, 2 * smallUnits.y, 3);
}

TEST_F(TemplateDialogTest, HasATitleBarWithoutAnyButtonOfItsOwn) {
  TemplateDialog dialog(ProgressResource("Downloading Bank in Ram"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Kestrun"));
  Qt::WindowFlags flags = dialog.windowFlags();
  // The flags hold the window type and the hints together; the mask leaves the type alone.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  // Qt gives a dialog without hints of its own a system menu and a close button, so their absence
  // depends on the flags passed by the constructor.
  for (Qt::WindowType absent :
       {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
        Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint,
        Qt::WindowContextHelpButtonHint}) {
    EXPECT_FALSE(flags.testFlag(absent)) << absent;
  }
}

TEST_F(TemplateDialogTest, MakesEveryControlOfTheResourceAsItSays) {
  TemplateDialog dialog(ProgressResource("Downloading Bank in Ram"));
  // A child counts as visible only once its window is shown. Without this the checks on the bar
  // and the text would fail, and the one on the button would prove nothing.
  dialog.show();

  auto* button = dialog.findChild<QPushButton*>(ControlObjectName(kButtonId));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Annuler"));
  EXPECT_FALSE(button->isVisible());
  EXPECT_FALSE(button->isEnabled());

  QProgressBar* bar = dialog.ProgressBar(kBarId);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  // Set by the constructor: a new QProgressBar starts at -1, not 0.
  EXPECT_EQ(bar->value(), 0);
  EXPECT_FALSE(bar->isTextVisible());

  auto* label = dialog.findChild<QLabel*>(ControlObjectName(IDC_STATIC));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Downloading Bank in Ram"));
  EXPECT_EQ(label->alignment(), Qt::Alignment(Qt::AlignCenter));
  EXPECT_TRUE(label->isVisible());

  // The text stands above the bar, and both lie inside the window.
  EXPECT_LE(label->geometry().bottom(), bar->geometry().top());
  EXPECT_TRUE(dialog.rect().contains(label->geometry()));
  EXPECT_TRUE(dialog.rect().contains(bar->geometry()));
}

TEST_F(TemplateDialogTest, ATextWiderThanItsControlWidensItAndTheWindow) {
  const std::string texts[] = {
      "Downloading Bank in Ram",
      "Downloading Bank in Ram, Downloading Bank in Ram, Downloading Bank in Ram",
  };
  for (const std::string& text : texts) {
    TemplateDialog dialog(ProgressResource(text));
    auto* label = dialog.findChild<QLabel*>(ControlObjectName(IDC_STATIC));
    ASSERT_NE(label, nullptr);
    // With 6-pixel units the control is 150 pixels wide at 24. A text of 400 adds 125 on both
    // sides, which puts its left edge at -101, so the constructor moves everything right by 101
    // and the window becomes 400 wide.
    EXPECT_GE(label->width(), label->sizeHint().width()) << text;
    EXPECT_GE(label->geometry().left(), 0) << text;
    EXPECT_TRUE(dialog.rect().contains(label->geometry())) << text;
    // The text stays centred on the bar.
    QProgressBar* bar = dialog.ProgressBar(kBarId);
    // A few pixels are allowed because positions and widths are truncated separately.
    EXPECT_NEAR(label->geometry().center().x(), bar->geometry().center().x(), 3)
        << text;
  }
}

TEST_F(TemplateDialogTest, OpensCentredOnTheScreen) {
  TemplateDialog dialog(ProgressResource("Downloading Bank in Ram"));
  // The constructor sets no position; QDialog places itself when it is first shown.
  dialog.show();
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QPoint offset = dialog.frameGeometry().center() - screen.center();
  EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

TEST_F(TemplateDialogTest, ShowsAProgressStateOnItsBar) {
  struct Case {
    ProgressState state;
    int minimum, maximum, value;
  };
  const Case cases[] = {
      {{0, 5, 3}, 0, 5, 3},
      {{-10, 10, -10}, -10, 10, -10},
      {{0, 32767, 32767}, 0, 32767, 32767},
      // No span: an empty bar, not the busy indicator of a 0..0 range.
      {{0, 0, 0}, 0, 1, 0},
      {{7, 3, 3}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    TemplateDialog dialog(ProgressResource("Downloading Bank in Ram"));
    // The range has to be set before the value, since QProgressBar ignores a value outside its
    // range: -10 and 32767 would be lost against the initial 0..100.
    dialog.ShowProgress(kBarId, c.state);
    QProgressBar* bar = dialog.ProgressBar(kBarId);
    EXPECT_EQ(bar->minimum(), c.minimum)
        << c.state.lower << ".." << c.state.upper;
    EXPECT_EQ(bar->maximum(), c.maximum)
        << c.state.lower << ".." << c.state.upper;
    EXPECT_EQ(bar->value(), c.value) << c.state.lower << ".." << c.state.upper;
  }
}

TEST_F(TemplateDialogTest, ProgressForAControlThatIsNotABarChangesNothing) {
  TemplateDialog dialog(ProgressResource("Downloading Bank in Ram"));
  // A widget with this id exists, but the lookup also asks for the type QProgressBar and finds
  // none. The id 4242 matches no widget at all.
  dialog.ShowProgress(kButtonId, ProgressState{0, 5, 3});
  dialog.ShowProgress(4242, ProgressState{0, 5, 3});
  EXPECT_EQ(dialog.ProgressBar(kButtonId), nullptr);
  QProgressBar* bar = dialog.ProgressBar(kBarId);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(TemplateDialogTest, NeitherACloseRequestNorEscapeClosesIt) {
  TemplateDialog dialog(ProgressResource("Downloading Bank in Ram"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  // close() returns false because closeEvent ignores the event.
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());

  // QDialog turns Escape into reject(), which is overridden to do nothing. Return would click a
  // default button, and the only button here is hidden, disabled and not auto-default.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  // An accepted dialog would have 1 here. Rejected is 0 as well, so for Escape it is the
  // visibility check that counts.
  EXPECT_EQ(dialog.result(), 0);
}

}  // namespace
}  // namespace kestrun

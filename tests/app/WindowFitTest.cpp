/*
 * Checks measureWindowFit against small QML scenes, each drawn in a real 300x200 window. A table
 * row holds the scene, whether the measurement should report nothing as outside, and how many
 * texts it should list as elided. One parameterised test body builds the window, draws a frame,
 * measures once and compares both results with the row. The row's description is used twice: in
 * the failure message and, with its spaces and punctuation removed, as the case's name. The engine
 * and window are made anew for each row, so rows share no state.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <cctype>
#include <memory>
#include <string>

#include "app/WindowFit.h"

namespace tindrel::testing {
namespace {

struct FitCase {
  const char* what;
  const char* content;  // QML inside a 300x200 window
  // Only whether the outside list is empty, not how many lines it has or which. The title held to
  // 30 pixels above a white card can be reported both for its height and for being covered, and
  // either satisfies a false here.
  bool fits;
  // Compared in rows that leave it out too, so an unexpected elision fails them. A button label or
  // heading cut short still expects 0, because it is listed under outside instead.
  int elided = 0;
};

class WindowFitTest : public ::testing::TestWithParam<FitCase> {};

// The window drawn once at its size, as the screenshot check measures it.
std::unique_ptr<QQuickWindow> drawn(QQmlEngine& engine, const char* content) {
  QQmlComponent component(&engine);
  component.setData(QByteArrayLiteral("import QtQuick\n"
                                      "import QtQuick.Controls.Basic\n"
                                      "import QtQuick.Layouts\n"
                                      "Window { width: 300; height: 200; visible: true\n") +
                        content + "\n}",
                    QUrl(QStringLiteral("qrc:/WindowFitTest.qml")));
  // EXPECT rather than ASSERT, since ASSERT macros return without a value and this function
  // returns a pointer. A scene that fails to compile gives a null window, which the test body
  // asserts on.
  EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
  auto window = std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(component.create()));
  if (!window) return nullptr;
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Rendering a frame also runs the polish step in which RowLayout and ColumnLayout place their
  // children. Measured before that, those scenes could still have items at their starting
  // positions.
  window->grabWindow();
  return window;
}

TEST_P(WindowFitTest, FindsWhatTheWindowDoesNotShow) {
  const FitCase& c = GetParam();
  // Declared before the window so that it is destroyed after it: the window's QML objects and
  // bindings depend on their engine.
  QQmlEngine engine;
  const auto window = drawn(engine, c.content);
  ASSERT_TRUE(window);
  // One measurement is enough for these static scenes. measureSettledWindowFit repeats while
  // anything lies outside, so each row expecting a misfit would run out its three seconds.
  const WindowFit fit = measureWindowFit(*window);
  EXPECT_EQ(fit.outside.isEmpty(), c.fits)
      << c.what << ": " << fit.outside.join('\n').toStdString();
  EXPECT_EQ(fit.elided.size(), c.elided) << c.what;
}

// Many rows differ from a neighbour in one respect, to pin down a single rule. The popup at x 20,
// y -20 in a button at (10,40) covers (30,20) to (150,100) in the scene and so overlaps the
// button, while the one at the opener's width plus 6 leaves a gap. With contentHeight 600, a
// button at y 500 can be scrolled to, but one at x 260 gets no extra reach sideways.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFitTest,
    ::testing::Values(
        FitCase{"a button inside the window", "Button { x: 10; y: 10; text: \"Done\" }", true},
        FitCase{"a button pushed past the right edge of the window",
                "Button { x: 270; y: 10; text: \"Done\" }", false},
        FitCase{"a hidden button past the edge",
                "Button { x: 270; y: 10; text: \"Done\"; visible: false }", true},
        FitCase{"a transparent button past the edge",
                "Button { x: 270; y: 10; text: \"Done\"; opacity: 0 }", true},
        // The title row that held "Done" out of the window: a title that does not wrap.
        FitCase{"a row whose title does not wrap pushes its button out",
                "RowLayout { width: 300\n"
                "  Text { text: \"Ready for the file manager\"; font.pixelSize: 34 }\n"
                "  Button { text: \"Done\" } }",
                false},
        FitCase{"a label wider than its own text box", "Text { width: 30; text: \"Cancel\" }",
                false},
        FitCase{"a button label cut short", "Button { width: 40; text: \"Cancel\" }", false},
        FitCase{"a text that wraps inside its box",
                "Text { width: 120; wrapMode: Text.Wrap; text: \"Packages ready. Copy them to "
                "the phone.\" }",
                true},
        FitCase{"a name elided on purpose",
                "Text { width: 80; elide: Text.ElideMiddle; text: \"Quarterly report for the "
                "northern region.pdf\" }",
                true, 1},
        // The PIN panels' title at the smallest window: a heading elides nothing on purpose.
        FitCase{"a heading cut short",
                "Text { width: 200; elide: Text.ElideRight; font.pixelSize: 34\n"
                "  text: \"Let another device connect\"; Accessible.role: Accessible.Heading }",
                false},
        // The title held to 30 pixels passed the width-only check with its second line hidden.
        FitCase{"a title held to one line's height with its second line under the card below",
                "ColumnLayout { width: 300; spacing: 0\n"
                "  Text { text: \"Let another device connect\"; font.pixelSize: 34\n"
                "    wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.maximumHeight: 30 }\n"
                "  Rectangle { color: \"white\"; Layout.fillWidth: true; implicitHeight: 100 } }",
                false},
        // Clipped by its own box, with nothing drawn over it: only its height tells.
        FitCase{"a title held to one line's height in a box that clips its second line",
                "ColumnLayout { width: 300; spacing: 0\n"
                "  Text { text: \"Let another device connect\"; font.pixelSize: 34; clip: true\n"
                "    wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.maximumHeight: 30 } }",
                false},
        FitCase{"a text partly under a card drawn after it",
                "Text { text: \"Waiting for a nearby device\"; font.pixelSize: 20 }\n"
                "Rectangle { y: 12; width: 300; height: 60; color: \"white\" }",
                false},
        FitCase{"a text on a card drawn before it",
                "Rectangle { width: 300; height: 60; color: \"white\" }\n"
                "Text { text: \"Waiting for a nearby device\"; font.pixelSize: 20 }",
                true},
        FitCase{"a text inside a hairline frame drawn after it",
                "Text { x: 4; y: 4; text: \"Waiting for a nearby device\" }\n"
                "Rectangle { width: 300; height: 60; color: \"transparent\"; border.width: 1 }",
                true},
        FitCase{"a text wholly under a sheet over the page",
                "Text { text: \"Waiting for a nearby device\" }\n"
                "Rectangle { anchors.fill: parent; color: \"white\" }",
                true},
        FitCase{"a text partly under a popover",
                "Text { text: \"Waiting for a nearby device\"; font.pixelSize: 20 }\n"
                "Popup { visible: true; x: 40; y: 10; width: 120; height: 80 }",
                true},
        FitCase{"a popover over the button that opened it",
                "Button { x: 10; y: 40; text: \"Show my code\"\n"
                "  Popup { visible: true; x: 20; y: -20; width: 120; height: 80 } }",
                false},
        FitCase{"a popover beside the button that opened it",
                "Button { id: opener; x: 10; y: 40; text: \"Show my code\"\n"
                "  Popup { visible: true; x: opener.width + 6; y: -20; width: 120; height: 80 } }",
                true},
        FitCase{"a closed popover over the button that opens it",
                "Button { x: 10; y: 40; text: \"Show my code\"\n"
                "  Popup { x: 20; y: -20; width: 120; height: 80 } }",
                true},
        FitCase{"a row below the fold of a vertical scroll view",
                "Flickable { anchors.fill: parent; clip: true; contentHeight: 600\n"
                "  Button { y: 500; text: \"Done\" } }",
                true},
        FitCase{"a button that a vertical scroll view cuts at its side",
                "Flickable { anchors.fill: parent; clip: true; contentHeight: 600\n"
                "  Button { x: 260; text: \"Done\" } }",
                false},
        FitCase{"a button cut by a clipping box that does not scroll",
                "Item { width: 100; height: 100; clip: true\n"
                "  Button { x: 60; text: \"Done\" } }",
                false},
        FitCase{"a button past a box that does not clip, inside the window",
                "Item { width: 100; height: 100\n"
                "  Button { x: 60; text: \"Done\" } }",
                true}),
    [](const ::testing::TestParamInfo<FitCase>& info) {
      // "a label wider than its button" names the case ALabelWiderThanItsButton.
      std::string name;
      bool upper = true;
      // Descriptions must stay distinct once spaces and punctuation are gone, because googletest
      // requires unique names within a suite.
      for (const char* c = info.param.what; *c; ++c) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
          name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
          upper = false;
        } else {
          // A run of separators counts as one break: the comma and space in "clip, inside" both
          // set the flag, giving ClipInside.
          upper = true;
        }
      }
      return name;
    });

}  // namespace
}  // namespace tindrel::testing

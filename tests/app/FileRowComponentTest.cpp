#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "app/AppTestSupport.h"
#include "app/files/MacFileFacts.h"
#include "app/files/Thumbnails.h"
#include "app/pages/ActivityPresenter.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;

class FileRowComponentTest : public ::testing::Test {
 protected:
  FileRowComponentTest() {
    engine_.addImageProvider(QStringLiteral("macthumbnail"),
                             new ThumbnailImageProvider(&thumbnails_));
    engine_.addImportPath(QStringLiteral("qrc:/"));
    ThumbnailService::setShared(&thumbnails_);
  }
  ~FileRowComponentTest() override { ThumbnailService::setShared(nullptr); }

  QString path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
  QString writePng(const char* name) const {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString p = path(name);
    EXPECT_TRUE(image.save(p, "PNG"));
    return p;
  }
  // Makes a view from QML text as a page would write it.
  std::unique_ptr<QObject> make(const QString& qml) {
    QQmlComponent component(&engine_);
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/FileRowComponentTest.qml")));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    if (!component.isReady()) return nullptr;
    return std::unique_ptr<QObject>(component.create());
  }

  // The real window past its welcome, asked to preview `file`; `settings` must outlive it.
  std::unique_ptr<WindowHost> previewInWindow(PlainTransferPort& port, QSettings& settings,
                                              const QString& file) {
    settings.setValue("tindrel.desktop.welcome.v2", true);
    auto host = std::make_unique<WindowHost>(&port, nullptr, &settings, &thumbnails_);
    host->show();
    EXPECT_TRUE(host->window() && QTest::qWaitForWindowExposed(host->window()));
    auto values = port.values();
    values.previewPath = file;
    port.setValues(values);
    return host;
  }

  testing::TempDir dir_;
  std::atomic<int> decodes_{0};
  ThumbnailService thumbnails_{[this](const QString& p, int side) {
    ++decodes_;
    return decodeThumbnail(p, side, kThumbnailAllocationLimit);
  }};
  QQmlEngine engine_;
};

// QML set the path before the encrypted flag, so every package row started a decode.
TEST_F(FileRowComponentTest, AnEncryptedPackageRowCostsNoThumbnailDecode) {
  const QString package = writePng("photo.tindrel");
  const QString qml = QStringLiteral(R"(
      import QtQuick
      import Tindrel.App
      Column {
          width: 400
          FileRow { width: 400; path: "%1"; encrypted: true }
          Thumbnail { path: "%1"; encrypted: true; side: 38 }
      })")
                          .arg(package);
  auto view = make(qml);
  ASSERT_TRUE(view);
  thumbnails_.pool().waitForDone(20000);
  QCoreApplication::processEvents();
  EXPECT_EQ(decodes_.load(), 0);

  // The same component decodes a plain picture, so the count above could have moved.
  auto plain = make(QStringLiteral(R"(
      import Tindrel.App
      Thumbnail { path: "%1"; side: 38 })")
                        .arg(writePng("photo.png")));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(waitUntil([&] { return decodes_.load() == 1; }));
}

// Every row of a 5,000-file list made its menu and its info popover, with the large thumbnail,
// up front: frames of up to 300 ms while the list scrolled.
TEST_F(FileRowComponentTest, TheMenuAndTheInfoPopoverAreMadeWhenFirstOpened) {
  const QString notes = path("notes.txt");
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hello");
  file.close();
  auto root = make(QStringLiteral(R"(
      import QtQuick
      import Tindrel.App
      Window {
          property int reveals: 0
          width: 640; height: 480; visible: true
          FileRow {
              objectName: "row"
              x: 20; y: 20; width: 560
              path: "%1"; canSave: true; canRemove: true
              onRevealRequested: parent.Window.window.reveals += 1
          }
      })")
                       .arg(notes));
  ASSERT_TRUE(root);
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
  auto* row = window->findChild<QQuickItem*>(QStringLiteral("row"));
  ASSERT_TRUE(row);
  auto* infoButton = row->findChild<QQuickItem*>(QStringLiteral("macFileInfoButton"));
  ASSERT_TRUE(infoButton);
  const auto named = [&](const char* name) {
    return window->findChildren<QObject*>(QString::fromUtf8(name));
  };
  EXPECT_TRUE(named("macFileInfoPopover").isEmpty());
  EXPECT_TRUE(named("macFileRowMenu").isEmpty());
  const auto centre = [](QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };

  // Its tooltip showed while the pointer rested on the button, and stayed over the popover.
  QQmlProperty tooltip(infoButton, QStringLiteral("ToolTip.visible"), qmlContext(infoButton));
  // As on a desktop with a mouse; the offscreen platform turns hover effects off.
  infoButton->setProperty("hoverEnabled", true);
  QTest::mouseMove(window, centre(infoButton));
  ASSERT_TRUE(waitUntil([&] { return infoButton->property("hovered").toBool(); }));
  // It shows after its delay.
  ASSERT_TRUE(waitUntil([&] { return tooltip.read().toBool(); }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(infoButton));
  ASSERT_TRUE(waitUntil([&] {
    return named("macFileInfoPopover").size() == 1 &&
           named("macFileInfoPopover").first()->property("opened").toBool();
  }));
  EXPECT_TRUE(waitUntil([&] { return !tooltip.read().toBool(); }));
  // The items a popup shows, found by name under its content as a user sees them.
  const auto shownIn = [](QObject* popup, const char* name) {
    QList<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == QLatin1String(name) && item->isVisible()) found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    if (auto* content = popup->property("contentItem").value<QQuickItem*>()) walk(content);
    return found;
  };
  QStringList actions;
  for (QQuickItem* action : shownIn(named("macFileInfoPopover").first(), "macFileInfoAction")) {
    actions << action->property("text").toString();
  }
  EXPECT_EQ(actions, QStringList({"Open file", "Show in Folder", "Save As…"}));
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil(
      [&] { return !named("macFileInfoPopover").first()->property("visible").toBool(); }));
  EXPECT_TRUE(named("macFileRowMenu").isEmpty());

  QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre(row));
  ASSERT_TRUE(waitUntil([&] {
    return named("macFileRowMenu").size() == 1 &&
           named("macFileRowMenu").first()->property("opened").toBool();
  }));
  QStringList items;
  QQuickItem* reveal = nullptr;
  for (QQuickItem* item : shownIn(named("macFileRowMenu").first(), "macFileRowMenuItem")) {
    items << item->property("text").toString();
    if (items.last() == QLatin1String("Show in Folder")) reveal = item;
  }
  EXPECT_EQ(items, QStringList({"Open", "Show in Folder", "Save As…", "Remove from Selection"}));
  ASSERT_TRUE(reveal);
  QMetaObject::invokeMethod(reveal, "triggered");
  EXPECT_TRUE(waitUntil([&] { return root->property("reveals").toInt() == 1; }));
}

// A row read its file's size in a binding, on the GUI thread: a hung mount froze the window.
TEST_F(FileRowComponentTest, ARowsFactsAreReadOffTheGuiThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> reading{false};
  std::atomic<bool> onGuiThread{false};
  QThread* gui = QThread::currentThread();
  FileFactsService slowMount([&](const QString& p) {
    onGuiThread = QThread::currentThread() == gui;
    reading = true;
    released.wait();
    return fileFacts(p);
  });
  // Lets a read go before the service waits for its pool, also when an assertion ends the test.
  bool letGo = false;
  const auto releaseOnExit = qScopeGuard([&] {
    if (!letGo) release.set_value();
  });
  FileFactsService::setShared(&slowMount);
  const QString notes = path("notes.txt");
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(1500, 'x'));
  file.close();

  auto row = make(QStringLiteral(R"(
      import Tindrel.App
      FileRow { width: 400; path: "%1" })")
                      .arg(notes));
  // Making the row returned while the read still hangs: the GUI thread went on.
  ASSERT_TRUE(row);
  ASSERT_TRUE(waitUntil([&] { return reading.load(); }));
  EXPECT_FALSE(onGuiThread.load());
  auto* facts = row->property("facts").value<QObject*>();
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->property("name").toString(), "notes.txt");
  EXPECT_FALSE(facts->property("ready").toBool());
  EXPECT_EQ(facts->property("detail").toString(), "");

  letGo = true;
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return facts->property("ready").toBool(); }));
  EXPECT_TRUE(facts->property("detail").toString().endsWith(" · 2 KB"))
      << facts->property("detail").toString().toStdString();
  row.reset();
  slowMount.pool().waitForDone();
  FileFactsService::setShared(nullptr);
}

TEST_F(FileRowComponentTest, AnAnswerForAnEarlierPathIsDropped) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const QString slow = path("slow.txt");
  const QString fast = path("fast.txt");
  FileFactsService service([&](const QString& p) {
    if (p == slow) released.wait();
    FileFacts facts;
    facts.name = QFileInfo(p).fileName();
    facts.kind = QStringLiteral("Kind of ") + facts.name;
    return facts;
  });
  bool letGo = false;
  const auto releaseOnExit = qScopeGuard([&] {
    if (!letGo) release.set_value();
  });
  MacFileFacts facts(&service, nullptr);
  facts.setPath(slow);
  facts.setPath(fast);
  ASSERT_TRUE(waitUntil([&] { return facts.ready(); }));
  EXPECT_EQ(facts.kind(), "Kind of fast.txt");
  letGo = true;
  release.set_value();
  service.pool().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(facts.kind(), "Kind of fast.txt");
}

// The preview built its file URL by concatenation: "#" and "%" in a name gave a blank preview.
TEST_F(FileRowComponentTest, ThePreviewShowsNamesWithHashAndPercentAndEscapeClosesIt) {
  QSettings settings(path("settings.ini"), QSettings::IniFormat);
  PlainTransferPort port;
  const QString picture = writePng("100% #1 photo.png");
  const auto host = previewInWindow(port, settings, picture);
  ASSERT_TRUE(host->window());

  QObject* preview = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    preview = host->window()->findChild<QObject*>(QStringLiteral("macFilePreview"));
    return preview && preview->property("opened").toBool();
  }));
  QQuickItem* image = nullptr;
  std::function<QQuickItem*(QQuickItem*)> findImage = [&](QQuickItem* item) -> QQuickItem* {
    if (item->objectName() == QLatin1String("macFilePreviewImage")) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findImage(child)) return found;
    }
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return (image = findImage(host->window()->contentItem())); }));
  EXPECT_EQ(image->property("source").toUrl(), QUrl::fromLocalFile(picture));
  // Image.Ready: the file behind the URL was found and read.
  EXPECT_TRUE(waitUntil([&] { return image->property("status").toInt() == 1; }))
      << "status " << image->property("status").toInt();

  QTest::keyClick(host->window(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return port.previewPath().isEmpty(); }));
}

// The preview's "Open with Default Application" did nothing when no application opened the
// file's type: it went through the common-type rule back to the very preview.
TEST_F(FileRowComponentTest, ThePreviewOffersTheDefaultApplicationOnlyWhenOneOpensTheFile) {
  const QString archive = path("bundle.zip");
  QFile file(archive);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("PK");
  file.close();
  for (const bool withApplication : {true, false}) {
    SCOPED_TRACE(withApplication ? "an application opens it" : "no application opens it");
    QSettings settings(path("settings.ini"), QSettings::IniFormat);
    PlainTransferPort port;
    if (withApplication) {
      auto values = port.values();
      values.filesWithApplication = {archive};
      port.setValues(values);
    }
    const auto host = previewInWindow(port, settings, archive);
    ASSERT_TRUE(host->window());
    std::function<QQuickItem*(QQuickItem*, QLatin1String)> find =
        [&](QQuickItem* item, QLatin1String name) -> QQuickItem* {
      if (item->objectName() == name) return item;
      for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = find(child, name)) return found;
      }
      return nullptr;
    };
    QQuickItem* open = nullptr;
    QQuickItem* noApplication = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      open = find(host->window()->contentItem(), QLatin1String("macFilePreviewOpen"));
      noApplication =
          find(host->window()->contentItem(), QLatin1String("macFilePreviewNoApplication"));
      return open && noApplication && (open->isVisible() || noApplication->isVisible());
    }));
    EXPECT_EQ(open->isVisible(), withApplication);
    EXPECT_EQ(noApplication->isVisible(), !withApplication);
    EXPECT_EQ(noApplication->property("text").toString(), "No application could open this file.");
    if (withApplication) {
      const QPointF centre = open->mapToScene(QPointF(open->width() / 2, open->height() / 2));
      QTest::mouseClick(host->window(), Qt::LeftButton, {}, centre.toPoint());
      EXPECT_TRUE(waitUntil(
          [&] { return port.requests().contains("openInDefaultApplication " + archive); }));
      EXPECT_TRUE(open->isVisible());
      EXPECT_FALSE(noApplication->isVisible());
      // Fault: an application that gave up a moment after it started left the button as it was
      // and said nothing. The model learns of it later; the preview then says so.
      auto failed = port.values();
      failed.previewApplicationFailed = true;
      port.setValues(failed);
      EXPECT_TRUE(waitUntil([&] { return !open->isVisible() && noApplication->isVisible(); }));
    }
    EXPECT_FALSE(port.requests().contains("openFile " + archive));
    QTest::keyClick(host->window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return port.previewPath().isEmpty(); }));
  }
}

// Fault: the preview that a failed start of the file's application opened offered that very
// application again. Opened so, it says at once that no application could open the file, as it
// does for a type no application opens, and leaves the user a way on: the file in its folder,
// where the file manager offers other applications (the preview closes first, so a notice that
// nothing could show the file is not hidden behind it).
TEST_F(FileRowComponentTest, APreviewNoApplicationOpensOffersTheFileInItsFolderInstead) {
  const QString archive = path("bundle.zip");
  QFile file(archive);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("PK");
  file.close();
  struct Case {
    const char* preview;
    bool withApplication;
    bool applicationFailed;
  };
  const QList<Case> cases = {
      {"opened by its application's failed start", true, true},
      {"of a type no application opens", false, false},
      {"of a type an application opens", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preview);
    QSettings settings(path("settings.ini"), QSettings::IniFormat);
    PlainTransferPort port;
    auto values = port.values();
    if (c.withApplication) values.filesWithApplication = {archive};
    values.previewApplicationFailed = c.applicationFailed;
    port.setValues(values);
    const auto host = previewInWindow(port, settings, archive);
    ASSERT_TRUE(host->window());
    std::function<QQuickItem*(QQuickItem*, QLatin1String)> findItem =
        [&](QQuickItem* item, QLatin1String name) -> QQuickItem* {
      if (item->objectName() == name) return item;
      for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
      }
      return nullptr;
    };
    QQuickItem* open = nullptr;
    QQuickItem* noApplication = nullptr;
    QQuickItem* reveal = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* content = host->window()->contentItem();
      open = findItem(content, QLatin1String("macFilePreviewOpen"));
      noApplication = findItem(content, QLatin1String("macFilePreviewNoApplication"));
      reveal = findItem(content, QLatin1String("macFilePreviewReveal"));
      return open && noApplication && reveal && (open->isVisible() || noApplication->isVisible());
    }));
    const bool offersApplication = c.withApplication && !c.applicationFailed;
    EXPECT_EQ(open->isVisible(), offersApplication);
    EXPECT_EQ(noApplication->isVisible(), !offersApplication);
    EXPECT_EQ(reveal->isVisible(), !offersApplication);
    EXPECT_EQ(reveal->property("text").toString(), "Show in Folder");
    if (offersApplication) {
      QTest::keyClick(host->window(), Qt::Key_Escape);
      EXPECT_TRUE(waitUntil([&] { return port.previewPath().isEmpty(); }));
      continue;
    }
    // Fits the preview's column, and lies inside the window.
    const QRectF box = reveal->mapRectToScene(QRectF(0, 0, reveal->width(), reveal->height()));
    EXPECT_TRUE(QRectF(0, 0, host->window()->width(), host->window()->height()).contains(box));
    QTest::mouseClick(host->window(), Qt::LeftButton, {}, box.center().toPoint());
    EXPECT_TRUE(waitUntil([&] { return port.previewPath().isEmpty(); }));
    EXPECT_TRUE(port.requests().contains("revealFiles " + archive))
        << port.requests().join(", ").toStdString();
    EXPECT_FALSE(port.requests().contains("openInDefaultApplication " + archive));
  }
}

// The preview read up to 256 KB of a text file in a binding, on the GUI thread: a file on a hung
// mount froze the window.
TEST_F(FileRowComponentTest, ThePreviewsTextIsReadOffTheGuiThread) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> reading{false};
  std::atomic<bool> onGuiThread{false};
  std::atomic<bool> neverReleased{false};
  QThread* gui = QThread::currentThread();
  FileFactsService slowMount({}, [&](const QString& p) {
    reading = true;
    // On the GUI thread the wait would stop the loop that releases it: the fault this test
    // pins would hang until ctest's timeout instead of failing.
    if (QThread::currentThread() == gui) {
      onGuiThread = true;
      return QString();
    }
    // Bounded, so nothing that forgets the release hangs the run either.
    if (released.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      neverReleased = true;
    }
    return QStringLiteral("text of ") + QFileInfo(p).fileName();
  });
  bool letGo = false;
  const auto releaseOnExit = qScopeGuard([&] {
    if (!letGo) release.set_value();
  });
  FileFactsService::setShared(&slowMount);
  const QString notes = path("notes.txt");
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("on the disk");
  file.close();

  QSettings settings(path("settings.ini"), QSettings::IniFormat);
  PlainTransferPort port;
  const auto host = previewInWindow(port, settings, notes);
  ASSERT_TRUE(host->window());

  // The preview opened while the read still hangs: the GUI thread went on.
  QObject* preview = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    preview = host->window()->findChild<QObject*>(QStringLiteral("macFilePreview"));
    return preview && preview->property("opened").toBool() && reading.load();
  }));
  EXPECT_FALSE(onGuiThread.load());
  auto* text = preview->property("previewText").value<QObject*>();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->property("ready").toBool());
  EXPECT_EQ(text->property("text").toString(), "");

  letGo = true;
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return text->property("ready").toBool(); }));
  EXPECT_EQ(text->property("text").toString(), "text of notes.txt");
  EXPECT_FALSE(neverReleased.load());
  QTest::keyClick(host->window(), Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return port.previewPath().isEmpty(); }));
  slowMount.pool().waitForDone();
  FileFactsService::setShared(nullptr);
}

// "Show in Folder" on a record whose first file had moved revealed only that file, and so
// showed "The files are no longer in their original location." while the others still existed.
TEST(ActivityShowInFolderTest, PassesEveryFileOfTheRecord) {
  PlainTransferPort port;
  testing::ManualClock clock;
  ActivityPresenter activity(&port, clock);
  controller::MacTransferRecord record;
  record.id = QUuid::createUuid();
  record.date = clock.now();
  record.method = QStringLiteral("Wireless");
  record.direction = QStringLiteral("Receive");
  record.names = {QStringLiteral("moved.txt"), QStringLiteral("kept.txt"),
                  QStringLiteral("other.txt")};
  record.files = {QUrl::fromLocalFile(QStringLiteral("/gone/moved.txt")),
                  QUrl::fromLocalFile(QStringLiteral("/home/u/kept.txt")),
                  QUrl::fromLocalFile(QStringLiteral("/home/u/other #2.txt"))};
  auto values = port.values();
  values.records = {record};
  port.setValues(values);
  activity.update();
  activity.select(record.id.toString());
  ASSERT_TRUE(activity.hasSelection());

  activity.showInFolder();
  EXPECT_EQ(port.requests(),
            QStringList{"revealFiles /gone/moved.txt|/home/u/kept.txt|/home/u/other #2.txt"});
}

}  // namespace
}  // namespace tindrel::app

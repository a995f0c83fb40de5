#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tindrel::app {

// The file rows' and the preview's rules for QML: facts of a file on disk, the detail line, the
// menus, and what the preview shows.
class MacFiles : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  static constexpr qint64 kPreviewTextLimit = 256 * 1024;

  // name, kind, size (empty when unknown), detail, encrypted.
  Q_INVOKABLE QVariantMap facts(const QString& path) const;
  Q_INVOKABLE QString rowDetail(const QString& path) const;
  Q_INVOKABLE QStringList menuItems(bool encrypted, bool canSave, bool canRemove) const;
  Q_INVOKABLE QStringList popoverActions(bool encrypted, bool canSave) const;
  // "image", "text" or "other".
  Q_INVOKABLE QString previewKind(const QString& path) const;
  Q_INVOKABLE QString previewText(const QString& path) const;
};

}  // namespace tindrel::app

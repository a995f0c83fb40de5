#pragma once

#include <QList>
#include <QLocale>
#include <QUrl>
#include <filesystem>

namespace tindrel::controller {

// Whether the URL names a local regular file. A link counts as what it points to, so a dangling
// link, a folder, a device or a remote URL is not regular; nothing here throws.
bool isRegularFile(const QUrl& url);

// The local file's path as the file system spells it (in the locale's file-name encoding).
std::filesystem::path localPath(const QUrl& url);

// The files of a new selection: each URL once (the first occurrence kept), ordered by file
// name as a file manager lists them: case-insensitive, numbers compared by value, so
// file10, File2, file1 become file1, File2, file10.
QList<QUrl> selectionOrder(const QList<QUrl>& urls, const QLocale& locale = QLocale());

}  // namespace tindrel::controller

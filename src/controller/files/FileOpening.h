#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "controller/files/FileNotice.h"

namespace tindrel::controller {

inline constexpr char kFileGoneText[] = "That file is no longer in its original location.";
inline constexpr char kFilesGoneText[] = "The files are no longer in their original location.";
inline constexpr char kNoFileManagerText[] = "No file manager could show the files.";
// Followed by the folders, each in typographic quotes, joined by ", ", and ".".
inline constexpr char kFilesAreInText[] = " They are in ";

// The MIME type named by the file's extension alone (the file is not read); none when the
// extension names no type.
std::optional<QString> mimeTypeFromExtension(const QUrl& file);

// Images, video, audio, PDF, plain text, RTF and CSV open in the user's default application;
// every other type opens in Tindrel's own preview.
bool opensInDefaultApplication(const QString& mimeType);

enum class OpenRoute { fileGone, defaultApplication, preview };

// Where a received file opens. `hasDefaultApplication` answers for a MIME type.
OpenRoute openRoute(const QUrl& file,
                    const std::function<bool(const QString&)>& hasDefaultApplication);

// The files that can still be shown in the file manager (existing regular files, in order).
QList<QUrl> revealableFiles(const QList<QUrl>& files);

// The notice for a reveal that has nothing left to show; none when some file remains.
std::optional<FileNotice> revealNotice(const QList<QUrl>& revealable);

// What a failed reveal says: that nothing could show the files, and for packages the user has to
// find by hand also where they are.
enum class RevealFailureNotice { saysNoFileManager, namesTheFolder };

// The notice when no file manager could show `shown`.
FileNotice noFileManagerNotice(const QList<QUrl>& shown, RevealFailureNotice kind);

}  // namespace tindrel::controller

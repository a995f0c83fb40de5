#pragma once

#include <QString>
#include <optional>

class QClipboard;
class QMimeData;

namespace tindrel::controller {

// The entry that tells clipboard managers (Klipper and others that honour it) not to keep the
// text in their history.
inline constexpr char kPasswordManagerHintType[] = "x-kde-passwordManagerHint";
inline constexpr char kPasswordManagerHintValue[] = "secret";

// Puts a secret (a pairing code) on the clipboard as plain text, marked so that clipboard
// history does not remember it.
void copySecretText(QClipboard& clipboard, const QString& text);

// The code to fill in from the clipboard: its text trimmed of whitespace and line breaks at
// both ends; none when the clipboard holds no text.
std::optional<QString> pastedCode(const QMimeData* clipboardData);
std::optional<QString> pastedCode(const QClipboard& clipboard);

}  // namespace tindrel::controller

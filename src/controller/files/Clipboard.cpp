/*
 * Puts secrets on the clipboard with a hint for clipboard managers beside the text, and reads
 * pasted codes back.
 */
#include "controller/files/Clipboard.h"

#include <QClipboard>
#include <QMimeData>

namespace tindrel::controller {

void copySecretText(QClipboard& clipboard, const QString& text) {
  auto* data = new QMimeData;
  data->setText(text);
  data->setData(QString::fromLatin1(kPasswordManagerHintType),
                QByteArray(kPasswordManagerHintValue));
  // The clipboard takes ownership of the data.
  clipboard.setMimeData(data);
}

std::optional<QString> pastedCode(const QMimeData* clipboardData) {
  // Text of whitespace alone passes this check and gives an empty string, not nullopt.
  if (clipboardData == nullptr || !clipboardData->hasText()) return std::nullopt;
  return clipboardData->text().trimmed();
}

std::optional<QString> pastedCode(const QClipboard& clipboard) {
  return pastedCode(clipboard.mimeData());
}

}  // namespace tindrel::controller

#pragma once

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel::screens {

// The modules of a QR code, row by row; true is dark.
struct QrMatrix {
  int width = 0;
  std::vector<bool> modules;
  bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y * width + x)]; }
};

// The message of a pairing QR code: the pairing link of `code`, in UTF-8, unescaped.
std::string pairingQRMessage(std::string_view code);

// Encodes the bytes at correction level M in byte mode, so a code's letter case survives; none
// when the message does not fit a QR code.
std::optional<QrMatrix> encodeQr(std::string_view message);

// Where module `index` of `modules` starts inside a frame of `frame` pixels; `modules` gives the
// frame's far edge.
int moduleEdge(int index, int modules, int frame);

// The code drawn on a white square of `side` pixels: the modules fill the frame inside `margin`
// white pixels on every side, each stretched to a whole number of pixels without blending, so
// scanners see sharp edges and a quiet zone. A null image when it cannot be encoded or the frame
// is narrower than one pixel per module.
QImage pairingQRImage(std::string_view code, int side, int margin);

// The QR code of a pairing code, drawn afresh on every paint and never stored: it carries the
// package secret.
class PairingQRItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(PairingQRCode)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
  Q_PROPERTY(bool encodable READ encodable NOTIFY codeChanged)

 public:
  explicit PairingQRItem(QQuickItem* parent = nullptr);

  QString code() const { return code_; }
  void setCode(const QString& code);
  bool encodable() const { return encodable_; }

  void paint(QPainter* painter) override;

 signals:
  void codeChanged();

 private:
  QString code_;
  bool encodable_ = true;
};

}  // namespace tindrel::screens

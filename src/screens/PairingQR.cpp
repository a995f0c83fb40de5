#include "screens/PairingQR.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

#include "formats/PairLinks.h"

namespace tindrel::screens {

std::string pairingQRMessage(std::string_view code) {
  return formats::pairLinkPrefix() + std::string(code);
}

std::optional<QrMatrix> encodeQr(std::string_view message) {
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(static_cast<int>(message.size()),
                        reinterpret_cast<const unsigned char*>(message.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!qr) return std::nullopt;
  QrMatrix matrix;
  matrix.width = qr->width;
  matrix.modules.resize(static_cast<std::size_t>(qr->width * qr->width));
  for (std::size_t i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = qr->data[i] & 1;
  return matrix;
}

QImage pairingQRImage(std::string_view code, int side, int margin) {
  const auto matrix = encodeQr(pairingQRMessage(code));
  if (!matrix || side <= 2 * margin) return {};
  const int scale = (side - 2 * margin) / matrix->width;
  if (scale < 1) return {};
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  const int offset = (side - scale * matrix->width) / 2;
  QPainter painter(&image);
  for (int y = 0; y < matrix->width; ++y) {
    for (int x = 0; x < matrix->width; ++x) {
      if (matrix->dark(x, y)) {
        painter.fillRect(offset + x * scale, offset + y * scale, scale, scale, Qt::black);
      }
    }
  }
  return image;
}

PairingQRItem::PairingQRItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setImplicitSize(222, 222);
}

void PairingQRItem::setCode(const QString& code) {
  if (code == code_) return;
  code_ = code;
  encodable_ = encodeQr(pairingQRMessage(code_.toStdString())).has_value();
  emit codeChanged();
  update();
}

void PairingQRItem::paint(QPainter* painter) {
  const int side = static_cast<int>(std::min(width(), height()));
  painter->fillRect(QRectF(0, 0, width(), height()), Qt::white);
  const QImage image = pairingQRImage(code_.toStdString(), side, 16);
  if (!image.isNull()) painter->drawImage(QPointF(0, 0), image);
}

}  // namespace tindrel::screens

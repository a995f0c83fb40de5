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

int moduleEdge(int index, int modules, int frame) {
  // Rounded to the nearest pixel, so the modules differ by at most one pixel and together fill
  // the frame exactly.
  return (index * frame + modules / 2) / modules;
}

QImage pairingQRImage(std::string_view code, int side, int margin) {
  const auto matrix = encodeQr(pairingQRMessage(code));
  const int frame = side - 2 * margin;
  if (!matrix || frame < matrix->width) return {};
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // Each module stretched to its share of the frame without smoothing: sharp squares that fill
  // the frame, as an image of one pixel per module drawn without interpolation would.
  for (int y = 0; y < matrix->width; ++y) {
    const int top = margin + moduleEdge(y, matrix->width, frame);
    const int bottom = margin + moduleEdge(y + 1, matrix->width, frame);
    for (int x = 0; x < matrix->width; ++x) {
      if (!matrix->dark(x, y)) continue;
      const int left = margin + moduleEdge(x, matrix->width, frame);
      const int right = margin + moduleEdge(x + 1, matrix->width, frame);
      painter.fillRect(left, top, right - left, bottom - top, Qt::black);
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

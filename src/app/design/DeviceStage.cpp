/*
 * Computes the stage's layout as pure functions of its size, with no state kept between calls.
 * Positions and radii scale with the stage, while tiles and badge come in two fixed sizes chosen
 * by the large flag. That flag passes from deviceStageGeometry to deviceTileSize, and the device
 * points go on to connectionControlPoints.
 */
#include "app/design/DeviceStage.h"

#include <algorithm>

namespace tindrel::app {

QString rawValue(StageDevice device) {
  switch (device) {
    case StageDevice::iPhone:
      return QStringLiteral("iPhone");
    case StageDevice::android:
      return QStringLiteral("Android");
    case StageDevice::mac:
      return QStringLiteral("Mac");
    case StageDevice::windows:
      return QStringLiteral("Windows");
  }
  return {};
}

std::optional<StageDevice> stageDeviceFromRawValue(QStringView text) {
  // Searches by rawValue itself, so the two directions cannot disagree; empty text matches no
  // device.
  for (StageDevice device : kStageDevices) {
    if (text == rawValue(device)) {
      return device;
    }
  }
  return std::nullopt;
}

bool isPhone(StageDevice device) {
  return device == StageDevice::iPhone || device == StageDevice::android;
}

QString stageDeviceGlyph(StageDevice device) {
  switch (device) {
    case StageDevice::iPhone:
      return QStringLiteral("photo");
    case StageDevice::android:
      return QStringLiteral("file_copy");
    case StageDevice::mac:
      return QStringLiteral("folder");
    case StageDevice::windows:
      return QStringLiteral("insert_drive_file");
  }
  return {};
}

DeviceStageGeometry deviceStageGeometry(double width, double height) {
  const double w = width;
  const double h = height;
  DeviceStageGeometry g;
  g.centre = QPointF(0.5 * w, 0.49 * h);
  // Top left, top right, bottom left, bottom right, matching kStageDevices.
  g.devices = {QPointF(0.21 * w, 0.22 * h), QPointF(0.79 * w, 0.22 * h),
               QPointF(0.21 * w, 0.73 * h), QPointF(0.79 * w, 0.73 * h)};
  g.large = w >= 460;
  // The tighter side decides: 500 by 400 gives min(160, 155) = 155, and 500 by 300 gives 120.
  g.ringRadius = std::min(0.4 * h, 0.31 * w);
  g.glowRadius = std::min(0.63 * h, 0.47 * w);
  g.badgeSide = g.large ? 72 : 59;
  g.badgeRadius = g.large ? 25 : 20;
  g.badgeGlyphSize = g.large ? 30 : 24;
  return g;
}

DeviceTileSize deviceTileSize(StageDevice device, bool large) {
  if (isPhone(device)) {
    return large ? DeviceTileSize{QSizeF(68, 100), 12, 22} : DeviceTileSize{QSizeF(52, 76), 12, 16};
  }
  return large ? DeviceTileSize{QSizeF(139, 73), 7, 22} : DeviceTileSize{QSizeF(104, 53), 7, 16};
}

std::array<QPointF, 2> connectionControlPoints(QPointF device, QPointF centre) {
  // Signed, so devices right of the centre mirror the left ones without a branch. From (105, 88)
  // to (250, 196), e is 84.1 and the control points are (189.1, 88) and about (201.2, 196).
  const double e = 0.58 * (centre.x() - device.x());
  return {QPointF(device.x() + e, device.y()), QPointF(centre.x() - 0.58 * e, centre.y())};
}

}  // namespace tindrel::app

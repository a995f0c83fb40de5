#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tindrel::app {

// The decorative illustration of the welcome sheet: four devices joined to a centre badge. Its
// geometry is computed here, from the stage's laid-out size, so the numbers can be checked
// without drawing; the QML view only places shapes at them.
enum class StageDevice { iPhone, android, mac, windows };

inline constexpr std::array kStageDevices{StageDevice::iPhone, StageDevice::android,
                                          StageDevice::mac, StageDevice::windows};

QString rawValue(StageDevice device);
// Exact, case-sensitive match of a raw value only.
std::optional<StageDevice> stageDeviceFromRawValue(QStringView text);
bool isPhone(StageDevice device);
// The icon name (Icons.h) drawn on the device's body.
QString stageDeviceGlyph(StageDevice device);

struct DeviceTileSize {
  QSizeF body;
  double cornerRadius = 0;
  double glyphSize = 0;
};

struct DeviceStageGeometry {
  QPointF centre;
  std::array<QPointF, 4> devices;  // in kStageDevices order
  bool large = false;              // at least 460 wide
  double ringRadius = 0;           // R; the inner ring is 0.66·R
  double glowRadius = 0;
  double badgeSide = 0;
  double badgeRadius = 0;
  double badgeGlyphSize = 0;
};

DeviceStageGeometry deviceStageGeometry(double width, double height);
DeviceTileSize deviceTileSize(StageDevice device, bool large);

// The two control points of the curve from a device point to the centre: both tangents are
// horizontal, so the curves leave the devices and enter the centre level.
std::array<QPointF, 2> connectionControlPoints(QPointF device, QPointF centre);

}  // namespace tindrel::app

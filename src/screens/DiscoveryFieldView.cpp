/*
 * Feeds a QML view by recomputing the whole discovery geometry from the current size and count on
 * each read, then picking out one part.
 */
#include "screens/DiscoveryFieldView.h"

#include <QPointF>
#include <algorithm>

#include "screens/LocalNetworkRules.h"

namespace tindrel::screens {

namespace {
// A negative count cast to size_t would turn huge and draw the full set of devices, so it is
// raised to zero first.
DiscoveryGeometry geometry(double w, double h, int count) {
  return discoveryGeometry(w, h, static_cast<std::size_t>(std::max(count, 0)));
}
}  // namespace

double DiscoveryFieldView::radius() const { return geometry(width_, height_, count_).radius; }
double DiscoveryFieldView::centreX() const { return geometry(width_, height_, count_).centre.x; }
double DiscoveryFieldView::centreY() const { return geometry(width_, height_, count_).centre.y; }

QVariantList DiscoveryFieldView::rings() const {
  QVariantList diameters;
  for (double d : geometry(width_, height_, count_).ringDiameters) diameters << d;
  return diameters;
}

QVariantList DiscoveryFieldView::devices() const {
  QVariantList centres;
  for (const auto& p : geometry(width_, height_, count_).devices) centres << QPointF(p.x, p.y);
  return centres;
}

}  // namespace tindrel::screens

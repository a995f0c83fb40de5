import QtQuick
import Tindrel.App

// The glass card in its translucent form (no blur on this platform): a pale fill over the
// backdrop with the hairline border.
Rectangle {
    property real cornerRadius: 16
    radius: cornerRadius
    color: Corvalith.glass
    HairlineBorder { cornerRadius: parent.cornerRadius }
}

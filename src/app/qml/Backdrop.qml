import QtQuick
import Tindrel.App

// The window's background (drawn by CorvalithBackdrop); decorative only.
CorvalithBackdrop {
    Accessible.ignored: true
}

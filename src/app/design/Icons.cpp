#include "app/design/Icons.h"

#include <array>

namespace tindrel::app {

namespace {

// Codepoints of the Material Icons font as Debian ships it.
constexpr std::array kIcons{
    IconEntry{"home", 0xe88a},                 // house
    IconEntry{"swap_vert", 0xe8d5},            // arrow.up.arrow.down
    IconEntry{"schedule", 0xe8b5},             // clock
    IconEntry{"settings", 0xe8b8},             // gearshape
    IconEntry{"cable", 0xefe6},                // cable.connector
    IconEntry{"open_in_new", 0xe89e},          // arrow.up.right.square
    IconEntry{"arrow_back", 0xe5c4},           // arrow.left
    IconEntry{"wifi", 0xe63e},                 // wifi
    IconEntry{"error_outline", 0xe001},        // exclamationmark.circle
    IconEntry{"info_outline", 0xe88f},         // info.circle
    IconEntry{"chevron_right", 0xe5cc},        // chevron.right
    IconEntry{"description", 0xe873},          // doc
    IconEntry{"lock", 0xe897},                 // lock.doc
    IconEntry{"photo", 0xe410},                // photo
    IconEntry{"file_copy", 0xe173},            // document.on.document
    IconEntry{"folder", 0xe2c7},               // folder
    IconEntry{"insert_drive_file", 0xe24d},    // document
    IconEntry{"swap_horiz", 0xe8d4},           // arrow.left.arrow.right
    IconEntry{"close", 0xe5cd},                // xmark
    IconEntry{"open_in_browser", 0xe89d},      // opening with the default application
    IconEntry{"call_made", 0xe0b2},            // arrow.up.right
    IconEntry{"call_received", 0xe0b5},        // arrow.down.left
    IconEntry{"arrow_forward", 0xe5c8},        // arrow.right
    IconEntry{"wifi_tethering", 0xe1e2},       // dot.radiowaves.left.and.right
    IconEntry{"account_circle", 0xe853},       // person.crop.circle
    IconEntry{"bar_chart", 0xe26b},            // chart.bar.xaxis
    IconEntry{"credit_card", 0xe870},          // creditcard
    IconEntry{"qr_code", 0xef6b},              // qrcode
    IconEntry{"dialpad", 0xe0bc},              // number
    IconEntry{"desktop_windows", 0xe30c},      // display
    IconEntry{"timer", 0xe425},                // timer
    IconEntry{"check_circle", 0xe86c},         // checkmark.circle.fill
    IconEntry{"fiber_manual_record", 0xe061},  // circle.fill
    IconEntry{"phone_iphone", 0xe325},         // iphone
    IconEntry{"create_new_folder", 0xe2cc},    // folder.badge.plus
    IconEntry{"expand_more", 0xe5cf},          // chevron.down
};

}  // namespace

std::span<const IconEntry> iconTable() { return kIcons; }

std::optional<char32_t> iconCodepoint(QStringView name) {
  for (const IconEntry& entry : kIcons) {
    if (name == QLatin1StringView(entry.name.data(), qsizetype(entry.name.size()))) {
      return entry.codepoint;
    }
  }
  return std::nullopt;
}

QString iconGlyph(QStringView name) {
  const auto codepoint = iconCodepoint(name);
  if (!codepoint) {
    return {};
  }
  return QString::fromUcs4(&*codepoint, 1);
}

}  // namespace tindrel::app

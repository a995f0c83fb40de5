#pragma once

#include <string_view>

namespace tindrel::app {

// How one of Qt's own command-line options takes its value.
enum class QtOptionForm {
  // "-reverse": no value.
  flag,
  // "-session ID": the next argument is the value.
  nextArgument,
  // "-style=fusion" as well as "-style fusion".
  nextArgumentOrEquals,
};

// What one argument is to Qt.
enum class QtArgument {
  notQt,
  // "-reverse", "-session": one of its standard options, perhaps followed by its value.
  option,
  // "-style=fusion": an option with its value after '=', as Qt reads it.
  optionWithItsValue,
  // "-session=ID": an option with a value after '=', which Qt does not read.
  unreadForm,
};

struct QtArgumentReading {
  QtArgument kind = QtArgument::notQt;
  // For `option`: whether the value is the next argument.
  bool takesNextArgument = false;
};

// Reads an argument as QApplication does when it is constructed, which takes these options out
// of argc/argv: the options of every Qt application (also with "--" in front, as Qt accepts), and
// the X11 ones that the xcb platform reads. A session manager restarts us with "-session ID";
// users and desktops pass "-display", "-platform", "-style" or "-reverse".
QtArgumentReading readQtArgument(std::string_view argument);

}  // namespace tindrel::app

#include "app/entry/QtStandardOptions.h"

namespace tindrel::app {

namespace {

struct QtOption {
  std::string_view name;
  QtOptionForm form;
};

// As Qt 6 reads them (QCoreApplication, QGuiApplication, QApplication and the xcb platform).
// Only -style, -stylesheet and -qmljsdebugger take a value after '='; "-session=ID" is not
// Qt's and stays refused rather than being silently ignored.
constexpr QtOption kQtOptions[] = {
    {"-platform", QtOptionForm::nextArgument},
    {"-platformpluginpath", QtOptionForm::nextArgument},
    {"-platformtheme", QtOptionForm::nextArgument},
    {"-plugin", QtOptionForm::nextArgument},
    {"-qwindowgeometry", QtOptionForm::nextArgument},
    {"-qwindowicon", QtOptionForm::nextArgument},
    {"-qwindowtitle", QtOptionForm::nextArgument},
    {"-session", QtOptionForm::nextArgument},
    {"-reverse", QtOptionForm::flag},
    {"-style", QtOptionForm::nextArgumentOrEquals},
    {"-stylesheet", QtOptionForm::nextArgumentOrEquals},
    {"-widgetcount", QtOptionForm::flag},
    {"-qmljsdebugger", QtOptionForm::nextArgumentOrEquals},
    // Loads the "qttestability" plugin that UI test drivers reach the application through.
    {"-testability", QtOptionForm::flag},
    // X11 (xcb).
    {"-display", QtOptionForm::nextArgument},
    {"-geometry", QtOptionForm::nextArgument},
    {"-title", QtOptionForm::nextArgument},
    {"-icon", QtOptionForm::nextArgument},
    {"-name", QtOptionForm::nextArgument},
    {"-visual", QtOptionForm::nextArgument},
    {"-nograb", QtOptionForm::flag},
    {"-dograb", QtOptionForm::flag},
};

}  // namespace

QtArgumentReading readQtArgument(std::string_view argument) {
  // Qt reads "--style" as "-style".
  if (argument.starts_with("--")) {
    argument.remove_prefix(1);
  }
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  for (const QtOption& option : kQtOptions) {
    if (option.name != name) {
      continue;
    }
    if (equals == std::string_view::npos) {
      return {QtArgument::option, option.form != QtOptionForm::flag};
    }
    return {option.form == QtOptionForm::nextArgumentOrEquals ? QtArgument::optionWithItsValue
                                                              : QtArgument::unreadForm,
            false};
  }
  return {};
}

}  // namespace tindrel::app

/*
 * Builds the FileReadError values, pairing a kind with a fixed user sentence; the constructor is
 * private, so these factories are how other code gets one.
 */
#include "controller/files/FileReadError.h"

#include <utility>

namespace tindrel::controller {

FileReadError::FileReadError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

FileReadError FileReadError::fileReadUnknown() { return {Kind::fileReadUnknown, kUnknownText}; }

FileReadError FileReadError::fileReadTooLarge() { return {Kind::fileReadTooLarge, kTooLargeText}; }

FileReadError FileReadError::fileReadNoSuchFile() {
  return {Kind::fileReadNoSuchFile, kNoSuchFileText};
}

// Shares its kind with fileReadUnknown(), so kind() cannot tell them apart; operator== can,
// through the description.
FileReadError FileReadError::selectionChanged() {
  return {Kind::fileReadUnknown, kSelectionChangedText};
}

}  // namespace tindrel::controller

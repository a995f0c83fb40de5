#pragma once

#include <string>

namespace tindrel::screens::testcodes {

// Well-formed codes of each kind; their keys are fixed test bytes, never real secrets.
inline const std::string kSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline const std::string kPeerToken = "__________________________________________8";
inline const std::string kCableCode = "TD1C." + kSecret;
inline const std::string kRelayCode =
    "TD1W.Room_abcDEF-123456.JoinToken_xyzXYZ_9876." + kSecret;
inline const std::string kLANCode = "TD2L.c0a80114.8123." + kPeerToken + "." + kSecret;

}  // namespace tindrel::screens::testcodes

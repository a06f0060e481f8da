// The per-user settings store: text values kept as files, one folder per key path, under
// $OSS_REGISTRY_DIR, else $XDG_CONFIG_HOME, else ~/.config. Each value is a file named after
// the value, holding exactly its text.
#pragma once

#include <optional>
#include <string>

namespace oss::platform {

// The folder of a key path such as "\Software\Quillane\Tools\Relaymon\".
std::string RegistryKeyDir(const std::string& AKeyPath);

// The value, or nothing when the key or the value is missing; raises std::runtime_error when
// the value exists but cannot be read as text.
std::optional<std::string> ReadRegistryText(const std::string& AKeyPath, const std::string& AName);
// Creates the key when missing and writes the value; false when the key cannot be made.
// Raises std::runtime_error when the key exists but the value cannot be written.
bool WriteRegistryText(const std::string& AKeyPath, const std::string& AName,
                       const std::string& AValue);

}  // namespace oss::platform

// config.ini beside every registered browser helper object, replaced as a user editing the
// settings would.
#pragma once

#include <string>

// Puts `file` in place of config.ini beside every registered browser helper object ("-"
// removes it), with the present time as its last write.
void ReplaceConfig(const std::wstring& file);
// Writes `text` as config.ini beside every registered browser helper object.
void WriteConfigText(const std::string& text);

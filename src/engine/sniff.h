// Content sniffing: what a buffer is, from its first bytes, and the small
// predicates on extensions that live beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/byte_view.h"

namespace siltra {

std::string GuessExtension(ByteView data);
std::string GuessExtensionAtPath(const std::string& path);
// Type of a file on disk: its plausible extension, else its type code, else
// its sniffed contents.
std::string FileTypeAtPath(const std::string& path);
std::optional<std::string> FileCreatorAtPath(const std::string& path);
std::optional<std::string> StringFromOSCode(uint32_t code);
// Four-character type code to extension, from the shipped "Type2Extension"
// table.
std::optional<std::string> MacTypeToExtension(uint32_t code);
// Where the type-code table is read from (tests point it elsewhere).
void SetResourceDirectory(const std::string& dir);
std::string ResourceDirectory();

bool IsPlausibleExtension(std::string_view ext);
bool IsWellKnownExtension(std::string_view ext);
bool IsCommonExtension(std::string_view ext);
bool IsTextExtension(std::string_view ext);
bool IsRawExtension(std::string_view ext);
bool IsTIFFBasedRawExtension(std::string_view ext);
bool LooksLikeHTML(ByteView bytes);
bool LooksLikeJavaScript(ByteView bytes);
bool ReasonablePDBHeader(ByteView bytes);
bool IsPDFCode(ByteView bytes);

// Lower-cased extension of the last path component ("" when none).
std::string LowerExtension(std::string_view path);

}  // namespace siltra

// Path string helpers with the semantics the engine's naming rules use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace siltra {

std::string LastPathComponent(std::string_view path);
// Drops the extension of the last component ("a/b.c.d" -> "a/b.c").
std::string DeletingPathExtension(std::string_view path);
// Extension of the last component, as written ("" when none).
std::string PathExtension(std::string_view path);
std::string DeletingLastPathComponent(std::string_view path);
std::string HomeDirectory();
// "~" and "~/x" expanded with the home folder.
std::string ExpandTilde(std::string_view path);
// The home folder written as "~".
std::string AbbreviateWithTilde(std::string_view path);
std::string ToLower(std::string_view s);
// The items of a comma-separated list, in order, without empty items or repeats.
std::vector<std::string> CommaSeparated(std::string_view list);
bool EndsWith(std::string_view s, std::string_view suffix);
bool StartsWith(std::string_view s, std::string_view prefix);
// A name stored in an archive as a safe relative path: backslashes read as
// separators, a drive prefix, empty, "." and ".." parts and control bytes
// dropped, at most 200 bytes a part. "" when nothing is left.
std::string SafeArchivePath(std::string_view name);
// A name taken from data (an attachment's filename, a page title, a part's
// Content-Location) as one safe file-name component: "/", "\\", NUL and
// other control bytes become "_", a name of only dots gets a "_" in front,
// and it is cut to at most 255 bytes without splitting a UTF-8 sequence.
// "NoName" when nothing is left.
std::string SafeFileNameComponent(std::string_view name);
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

}  // namespace siltra

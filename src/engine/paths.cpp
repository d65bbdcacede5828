/*
 * String helpers for paths and names, plus a few filesystem checks. `PathExtension` and
 * `DeletingPathExtension` build on `LastPathComponent`. `SafeArchivePath` and
 * `SafeFileNameComponent` turn names taken from data into relative paths or single components.
 * `ExpandTilde` and `AbbreviateWithTilde` look up `HomeDirectory` again on every call.
 */
#include "engine/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/text_encoding.h"

namespace siltra {

// Trailing slashes are trimmed, but a lone "/" is kept, so "a/b/" gives "b" and "/" gives "/".
std::string LastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    // The size check makes "/" return "/" rather than the empty text after its slash.
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string PathExtension(std::string_view path) {
    const std::string name = LastPathComponent(path);
    const size_t dot = name.rfind('.');
    // A leading dot is part of the name and a trailing dot is no extension: ".profile" and "a."
    // give "", while "b.c.d" gives "d".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot + 1);
}

std::string DeletingPathExtension(std::string_view path) {
    const std::string ext = PathExtension(path);
    if (ext.empty()) return std::string(path);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // With trailing slashes the extension's dot lies before the last slash, so "a/b.c/" comes back
    // unchanged rather than cut.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path);
    return std::string(path.substr(0, dot));
}

std::string DeletingLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    // "/a" gives "/" and a bare "a" gives "".
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string SafeArchivePath(std::string_view name) {
    // Anything after a NUL byte is ignored.
    if (const size_t nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    // "C:\x" and "C:x" name a drive, not a folder.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.remove_prefix(2);
    std::string out;
    std::string part;
    // Dropping empty, "." and ".." parts means the result never starts with "/" and never climbs
    // above the folder it is joined to.
    auto endPart = [&] {
        if (!part.empty() && part != "." && part != "..") {
            // The cap counts bytes.
            if (part.size() > 200) part.resize(200);
            out += (out.empty() ? "" : "/") + part;
        }
        part.clear();
    };
    // Both slash kinds split parts, and control bytes vanish: "C:\\..\\a//b\x01c" becomes "a/bc".
    for (char c : name) {
        if (c == '/' || c == '\\') endPart();
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) part.push_back(c);
    }
    endPart();
    return out;
}

std::string SafeFileNameComponent(std::string_view name) {
    constexpr size_t kMaxNameBytes = 255;
    std::string out;
    out.reserve(std::min(name.size(), kMaxNameBytes));
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // NUL falls under b < 0x20, so it also becomes "_".
        out.push_back(b < 0x20 || b == 0x7F || c == '/' || c == '\\' ? '_' : c);
    }
    if (out.empty()) return "NoName";
    // ".", ".." and the like would name a folder, never a file of its own.
    if (out.find_first_not_of('.') == std::string::npos) out.insert(0, "_");
    // Truncation comes last, so the "_" put before a 255-byte run of dots still ends within the
    // limit.
    out.resize(TruncateUTF8(out, kMaxNameBytes).size());
    return out;
}

std::string HomeDirectory() {
    // An empty HOME counts as unset, falling through to the password entry and then to "/".
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/";
}

std::string ExpandTilde(std::string_view path) {
    if (path == "~") return HomeDirectory();
    // Only the current user's "~" is expanded: "~/x" becomes home + "/x", and "~bob/x" is returned
    // as written.
    if (StartsWith(path, "~/")) return HomeDirectory() + std::string(path.substr(1));
    return std::string(path);
}

std::string AbbreviateWithTilde(std::string_view path) {
    const std::string home = HomeDirectory();
    // A home of "/" would abbreviate every absolute path, so it is skipped. The boundary test
    // stops home "/home/al" from matching "/home/alice". With home "/home/a", "/home/a/doc"
    // becomes "~/doc".
    if (home.size() > 1 && StartsWith(path, home) && (path.size() == home.size() || path[home.size()] == '/'))
    {
        std::string out = "~";
        out.append(path.substr(home.size()));
        return out;
    }
    return std::string(path);
}

std::vector<std::string> CommaSeparated(std::string_view list) {
    std::vector<std::string> items;
    while (!list.empty()) {
        // The min turns npos into the end of the list, so the last item needs no trailing comma.
        const size_t comma = std::min(list.find(','), list.size());
        const std::string item(list.substr(0, comma));
        // Repeats are found by a linear search, so the time grows with the square of the number of
        // items.
        if (!item.empty() && std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
        // "a,,b,a," yields {"a", "b"}.
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return items;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// substr clamps to the string's length, so a prefix longer than s simply fails to match.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool FileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing;
    // IsDirectory uses stat and does follow them.
    return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace siltra

/*
 * Wraps POSIX and Linux file calls for the writer, reporting failure as false or an empty result.
 * Where the caller gives a string, an error message is built from errno. Descriptors sit in a
 * small guard, and code that closes one itself sets its fd to -1 so the guard does not close it
 * again. Atomic writes and copies remove their partial output when they fail, and dates come from
 * stat and from Exif read with libexif.
 */
#include "engine/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libexif/exif-data.h>

#include "engine/buffer.h"
#include "engine/paths.h"

namespace siltra {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Reads errno when called, so it must run before any later call that could change errno, as before
// the unlinks below.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// Partial writes move on by the count written, and EINTR retries. An error or a zero-byte write
// returns false, leaving an unknown amount written.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;  // a write of nothing would repeat for ever
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, ByteView bytes, std::string* error) {
    // The temporary sits in the target's folder so the rename stays on one file system and
    // replaces the target in one step.
    std::string tmp = DeletingLastPathComponent(path) + "/.siltra-XXXXXX";
    Fd f{mkstemp(tmp.data())};
    if (f.fd < 0) {
        if (error) *error = Errno("cannot create a file in " + DeletingLastPathComponent(path));
        return false;
    }
    // mkstemp creates the file as 0600; widening it to 0644 makes the result readable like a
    // plainly created file. The result of fchmod is not checked.
    fchmod(f.fd, 0644);
    // A failing close counts as a failed write, since write errors can surface only at close.
    if (!WriteAll(f.fd, bytes.data(), bytes.size()) || close(f.fd) != 0) {
        // Close was already tried here, even if it failed, so the guard must not close again.
        f.fd = -1;
        if (error) *error = Errno("cannot write " + path);
        unlink(tmp.c_str());
        return false;
    }
    f.fd = -1;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        if (error) *error = Errno("cannot write " + path);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool LazyCopyFile(const std::string& from, const std::string& to, std::string* error) {
    Fd in{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (error) *error = Errno("cannot read " + from);
        return false;
    }
    struct stat st {};
    if (fstat(in.fd, &st) != 0) {
        if (error) *error = Errno("cannot read " + from);
        return false;
    }
    // O_EXCL makes an existing target fail rather than be overwritten.
    Fd out{open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        if (error) *error = Errno("cannot create " + to);
        return false;
    }
    // FICLONE shares the source's extents where the file system supports reflinks; any failure
    // falls back to copying.
    bool ok = ioctl(out.fd, FICLONE, in.fd) == 0;
    if (!ok) {
        off_t remaining = st.st_size;
        ok = true;
        while (remaining > 0) {
            // With null offsets both file positions advance, so the plain-copy fallback continues
            // where this left off.
            const ssize_t n = copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(remaining), 0);
            if (n < 0 && errno == EINTR) continue;
            // A zero return before everything is copied, such as when the source shrank, ends with
            // failure.
            if (n <= 0) {
                // File systems without copy_file_range: plain copy.
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    uint8_t buf[1 << 16];
                    ssize_t r;
                    while ((r = read(in.fd, buf, sizeof buf)) > 0)
                        if (!WriteAll(out.fd, buf, static_cast<size_t>(r))) {
                            ok = false;
                            break;
                        }
                    if (r < 0) ok = false;
                } else {
                    ok = false;
                }
                break;
            }
            remaining -= n;
        }
    }
    // On any failure the target this call created is removed.
    if (!ok || close(out.fd) != 0) {
        out.fd = -1;
        if (error) *error = Errno("cannot copy " + from + " to " + to);
        unlink(to.c_str());
        return false;
    }
    out.fd = -1;
    return true;
}

bool MoveFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    // Only a cross-device rename falls back to copying. Because the copy opens with O_EXCL, that
    // path fails on an existing target, which a same-device rename would replace.
    if (errno != EXDEV) return false;
    if (!LazyCopyFile(from, to, nullptr)) return false;
    // The source goes only after a complete copy, and the result of unlink is not checked.
    unlink(from.c_str());
    return true;
}

// An existing directory counts as success, while an existing file at the path does not.
bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || IsDirectory(path); }

// For "a/b/c" this makes "a", "a/b" and then "a/b/c". Starting at 1 skips the empty prefix of an
// absolute path, and failures of intermediate folders are left to the final check.
bool MakeFolderWithParents(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            if (!MakeFolder(path.substr(0, i)) && i == path.size()) return false;
    return IsDirectory(path);
}

std::optional<std::time_t> ModificationTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

bool SetModificationTime(const std::string& path, std::time_t when) {
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; the modification time is set in whole seconds,
    // following symlinks.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool SetExtendedAttribute(const std::string& path, const std::string& name, const std::string& value) {
    // The l-variant sets the attribute on a symlink itself rather than on its target. Flags of 0
    // create or replace it.
    return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> GetExtendedAttribute(const std::string& path, const std::string& name) {
    char buf[4096];
    // A value longer than 4096 bytes fails the call and yields nothing.
    const ssize_t n = lgetxattr(path.c_str(), name.c_str(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

void SetFinderComment(const std::string& path, const std::string& text) {
    if (path.empty() || text.empty()) return;
    const std::string value = StartsWith(text, "http") ? text : "file://" + ExpandTilde(text);
    // File systems without user attributes simply keep no origin.
    SetExtendedAttribute(path, "user.xdg.origin.url", value);
}

std::optional<std::time_t> TimeDigitized(const std::string& path) {
    auto r = ReadWholeFile(path, 256u << 10);  // Exif lives in the first 64 KiB of a JPEG
    if (!r.buffer || r.buffer->size() == 0) return std::nullopt;
    ExifData* ed = exif_data_new_from_data(r.buffer->data(), static_cast<unsigned int>(r.buffer->size()));
    if (!ed) return std::nullopt;
    std::optional<std::time_t> result;
    // DateTimeOriginal is tried only when DateTimeDigitized is missing or does not parse.
    for (ExifTag tag : {EXIF_TAG_DATE_TIME_DIGITIZED, EXIF_TAG_DATE_TIME_ORIGINAL}) {
        ExifEntry* e = exif_data_get_entry(ed, tag);
        if (!e) continue;
        char value[64] = {};
        exif_entry_get_value(e, value, sizeof value);
        std::tm tm{};
        // Expects the Exif form "YYYY:MM:DD HH:MM:SS"; any other text skips the tag.
        if (strptime(value, "%Y:%m:%d %H:%M:%S", &tm)) {
            // A value of -1 lets mktime decide daylight saving for the local time given.
            tm.tm_isdst = -1;
            const std::time_t t = mktime(&tm);
            if (t != -1) {
                result = t;
                break;
            }
        }
    }
    exif_data_unref(ed);
    return result;
}

// True when a is larger than b, so sorting with it puts the largest first. When either size is
// unreadable, it returns false both ways.
bool ComparePathsByFileSmallness(const std::string& a, const std::string& b) {
    const auto sa = FileSize(a), sb = FileSize(b);
    if (!sa || !sb) return false;
    return *sa > *sb;
}

}  // namespace siltra

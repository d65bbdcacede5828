// The process's private temporary folder. Everything Siltra writes while it
// works (decompressed streams too large for memory, files an archive library
// can only write to a path) lives in it under unique names, so two jobs or
// two parallel extractors never meet each other's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace siltra {

// Made with mkdtemp under $TMPDIR (else /tmp) on first use and removed with
// everything in it when the process exits. Empty when it cannot be made.
const std::string& PrivateTemporaryFolder();

// A new, already unlinked file in the private folder: its space is given
// back when the descriptor and every mapping of it are closed, even if the
// process dies. -1 on failure.
int OpenAnonymousTemporaryFile();
// A new folder with a unique name starting with `prefix` in the private folder.
std::optional<std::string> MakeUniqueTemporaryFolder(std::string_view prefix);
// Removes a folder and everything below it without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace siltra

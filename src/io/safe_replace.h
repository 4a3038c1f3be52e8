// Replacing a file that the program rewrites (the control file, and input
// files it writes back) so that a crash or a full disk never leaves it
// truncated: the new contents go to a temporary file in the same folder,
// which is flushed and renamed over the old file in one step; the old
// contents are kept beside it as name + ".bak".
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace pellamar {

class MessageLog;

struct SafeReplaceOptions {
    // Keep the old contents as name + ".bak" (when there was an old file).
    bool keepBackup = true;
};

// Writes `contents` as the file `target`. On a failure (the folder cannot
// take the temporary file, a write or the rename fails) the old file stays
// as it was, the temporary file is removed, and the run ends through the
// stop box with " => Error writing file: ", the name and the system's reason.
// Temporary files that an interrupted earlier replace left are removed first.
void ReplaceFileSafely(const std::filesystem::path& target, std::string_view contents, MessageLog& log,
                       SafeReplaceOptions options = {});

// Removes what an interrupted replace of `target` left in its folder: the
// temporary files named as this program names them (name + "." + six
// letters or digits, and the same after the backup's name), nothing else.
void RemoveStaleTemporaries(const std::filesystem::path& target);

// The backup name of a file: name + ".bak".
std::filesystem::path BackupPath(const std::filesystem::path& target);

// Tests only: a step run after the new contents and the backup are on disk
// and before the rename; an exception thrown there stands for a failure at
// that point. Pass an empty function to remove it.
void SetSafeReplaceHookForTesting(std::function<void()> beforeRename);

}  // namespace pellamar

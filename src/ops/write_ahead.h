// write_ahead.h -- extraction by workers: a worker writes the file it expands straight
// to its place, under a temporary name in the directory that will hold it, and the calling
// thread, in its turn and after the host has had its say, only gives it its name. The
// directories are made by the calling thread alone: a worker writes only into one that
// exists, opened through the output root's handle without following a link, and leaves
// the entry to the calling thread otherwise.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "archive/output_file.h"
#include "archive/temp_names.h"
#include "common/session.h"
#include "ops/context.h"
#include "platform/platform.h"

namespace hedgerow::ops {

// A file a worker wrote ahead of its turn: whole, checked and in its final form, under a
// temporary name in the directory that will hold it. In its turn, on the calling thread,
// it takes its name (PlaceWrittenAhead), or it goes.
struct WrittenAhead {
    std::shared_ptr<const platform::Directory> dir;  // shared by the files of one directory
    char name[archive::kNameFieldSize] = {};
    char temp[archive::kTempPartCapacity] = {};
    archive::OutputForm form;  // its permissions come from here when it takes its name: until
                               // then it stays private (FinishAhead)

    bool Ready() const { return temp[0] != '\0'; }
    void Discard() {
        if (Ready()) (void)platform::RemoveAt(*dir, temp);
        temp[0] = '\0';
        dir.reset();
    }
    WrittenAhead() = default;
    WrittenAhead(const WrittenAhead&) = delete;
    WrittenAhead& operator=(const WrittenAhead&) = delete;
    ~WrittenAhead() { Discard(); }
};

// Where workers may write the files they expanded: below the output root, once the calling
// thread has opened it (Publish), into directories that exist, with at most
// kDirectoriesAhead directory handles held for it at a time.
struct WriteAheadTarget {
    std::atomic<const archive::OutputRoot*> root {nullptr};
    std::atomic<int> directories {0};
    std::string relative_path;  // the session's, and its options
    bool restore_paths = false;
    bool keep_setid = false;
    explicit WriteAheadTarget(const Session& session)
        : relative_path(session.relative_path),
          restore_paths(OptionOn(session, kOptRestorePaths)),
          keep_setid(OptionOn(session, kOptKeepSetId)) {}
    // From the calling thread, after each entry: once the root is open, workers write into it.
    void Publish(const archive::OutputRoot& opened) {
        if (opened.dir.IsOpen()) root.store(&opened, std::memory_order_release);
    }
};
inline constexpr int kDirectoriesAhead = 32;

// The directory a worker wrote its last file in, kept for the next one.
struct DirectoryCache {
    std::string relative;
    std::shared_ptr<const platform::Directory> dir;
};

// Claims the place of a plain file ahead of its turn, on a worker, when the root is open
// and the file's directory exists: true with the file created under a temporary name in
// *file (written), for the worker to expand the entry into. What is at the place is
// looked at only when the file takes its name, in its turn (a look now would be out of
// date by then). False when the calling thread is to write the entry.
[[nodiscard]] bool ClaimPlaceAhead(DirectoryCache& cache, WrittenAhead& written, const HidFileEntry& entry,
                                   WriteAheadTarget& target, platform::File* file);

// On the worker, once the file is whole: gives it its form but its permissions, which stay
// private until its turn, and closes it. kOk, or the failure of FinishOutputFile.
Status FinishAhead(WrittenAhead& written, platform::File& file, const archive::OutputForm& form);

// On the calling thread, in the entry's turn: puts the file a worker wrote in place, after
// the checks CreateOutputFile makes at that place now that the entries before it are out
// (a link there is kUnsafeName, a directory or anything else that is not a file kIoError),
// with its final permissions. The file goes when it cannot be placed.
[[nodiscard]] bool PlaceWrittenAhead(Context& cx, WrittenAhead& written);

}  // namespace hedgerow::ops

// write_ahead.cpp -- ClaimPlaceAhead and PlaceWrittenAhead (see write_ahead.h).
#include "ops/write_ahead.h"

#include <cstring>
#include <string_view>

#include "names/paths.h"

namespace hedgerow::ops {

bool ClaimPlaceAhead(DirectoryCache& cache, WrittenAhead& written, const HidFileEntry& entry, WriteAheadTarget& target,
                     platform::File* file) {
    // The acquire load pairs with the release store in Publish, so a non-null root is seen with
    // its directory already open.
    const archive::OutputRoot* root = target.root.load(std::memory_order_acquire);
    if (root == nullptr || entry.entry_kind != HEDGEROW_ENTRY_FILE) return false;
    char relative[archive::kNameFieldSize];
    if (names::OutputPathOf(entry.name, target.relative_path, target.restore_paths, relative, sizeof relative) !=
        names::OutputName::kWritten) {
        return false;
    }
    const char* separator = std::strrchr(relative, '\\');
    // For "a\b\c.txt", directory_length is 3 ("a\b") and name is "c.txt". Without a backslash the
    // length is 0 and the whole text is the name.
    const size_t directory_length = separator == nullptr ? 0 : static_cast<size_t>(separator - relative);
    const char* name = separator == nullptr ? relative : separator + 1;
    // A path ending in a backslash leaves an empty name, so the entry goes to the calling thread.
    if (*name == '\0') return false;
    const std::string_view directory(relative, directory_length);
    // The cached handle is kept only for the same directory. Otherwise the old reference is
    // dropped first, so its slot is given back before a new one is taken.
    if (!cache.dir || cache.relative != directory) {
        cache.dir.reset();
        if (directory_length == 0) {
            // An aliasing pointer with no owner: it points at the root's handle without owning it
            // and without counting toward kDirectoriesAhead.
            cache.dir = std::shared_ptr<const platform::Directory>(std::shared_ptr<void>(), &root->dir);
        } else {
            // The slot is reserved before the open. With 32 handles held, fetch_add returns 32, so
            // the claim undoes it and refuses.
            if (target.directories.fetch_add(1) >= kDirectoriesAhead) {
                target.directories.fetch_sub(1);
                return false;
            }
            auto opened = std::make_unique<platform::Directory>();
            if (!archive::OpenExistingDirectory(*root, relative, directory_length, opened.get())) {
                target.directories.fetch_sub(1);
                return false;
            }
            std::atomic<int>* count = &target.directories;
            // When the last cache or WrittenAhead holding this handle lets go, the deleter closes
            // it and frees its slot.
            cache.dir = std::shared_ptr<const platform::Directory>(opened.release(), [count](const platform::Directory* d) {
                delete d;
                count->fetch_sub(1);
            });
        }
        cache.relative.assign(directory);
    }
    if (archive::ClaimTempNameAt(*cache.dir, written.temp, file) != archive::TempClaim::kClaimed) {
        // An empty temp makes Ready false, so Discard removes nothing.
        written.temp[0] = '\0';
        return false;
    }
    written.dir = cache.dir;
    // The name always fits, since it is a tail of relative and both buffers are kNameFieldSize.
    std::memcpy(written.name, name, std::strlen(name) + 1);
    return true;
}

Status FinishAhead(WrittenAhead& written, platform::File& file, const archive::OutputForm& form) {
    // The form is kept so that PlaceWrittenAhead can give the final mode in the entry's turn.
    written.form = form;
    return archive::FinishOutputFile(file, form, true);
}

bool PlaceWrittenAhead(Context& cx, WrittenAhead& written) {
    Status failure = Status::kOk;
    // KindAt does not follow links. kNone and kFile both go on, because RenameAt replaces an
    // existing file.
    switch (platform::KindAt(*written.dir, written.name)) {
        case platform::EntryKind::kLink: failure = Status::kUnsafeName; break;
        case platform::EntryKind::kDirectory:
        case platform::EntryKind::kOther: failure = Status::kIoError; break;
        case platform::EntryKind::kNone:
        case platform::EntryKind::kFile:
            if (!archive::GiveFinalMode(*written.dir, written.temp, written.form) ||
                !platform::RenameAt(*written.dir, written.temp, written.name)) {
                failure = Status::kIoError;
            }
            break;
    }
    if (failure != Status::kOk) {
        written.Discard();
        return Fail(cx.session, failure);
    }
    // Clearing temp first means the later Discard, in the destructor, leaves the file that now has
    // its name.
    written.temp[0] = '\0';
    written.dir.reset();
    return true;
}

}  // namespace hedgerow::ops

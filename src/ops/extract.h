// extract.h -- writing the entries that masks select back to disk: decompressed,
// deciphered, checked against their CRC, with their time stamps and attributes.
#pragma once

#include <cstdio>
#include <string>

#include "codec/stream.h"
#include "crypto/wipe.h"
#include "ops/context.h"
#include "ops/workers.h"
#include "hedgerow.h"

namespace hedgerow::ops {

// Extracts every selected entry below the output path. A damaged entry is left out (told
// to SkipFileProc) and the walk goes on (kDamagedEntries at the end; see damage.h for when
// a failed check is damage in a legacy archive); a damaged record ends the listing, the
// entries before it are extracted (kBadFormat). Any other failure stops the operation
// (entries extracted before it stay): kNoEntries nothing selected; kIoError, kNoMemory,
// kWriteError, kCancelled; kBadPassword (no or wrong data password); kNameTooLong (a path
// too long); kUnsafeName (a stored name that would leave the output directory).
void ExtractFileMaskListHid(Context& cx, const FileMaskList& masks);

// Extracts the entries of list (as the archive's listing made it) as
// ExtractFileMaskListHid does, for hosts that choose the entries themselves. Leaves the
// status word as it finds it unless a step fails. *kept (when given) counts the entries
// not written because the host kept an existing file.
void ExtractEntries(Context& cx, const HidFileList& list, uint32_t* kept);

// Checks every entry of list without writing anything: deciphers and expands its data
// and compares size and CRC, asking for the data password as extraction does (and again
// after an enciphered entry failed its check). The first failure stops the walk, with
// the statuses of extraction (kCrcError: damaged data); the entry it stopped at is
// returned, null when every entry is whole.
const HidFileEntry* CheckEntries(Context& cx, const HidFileList& list);

// What workers read of the archive state to expand legacy entries: their own copy, wiped
// when the run ends.
struct ExpandSettings {
    std::string archive_name;
    std::string password;   // empty: enciphered entries wait for the calling thread
    explicit ExpandSettings(const archive::ArchiveState& a) : archive_name(a.name), password(a.data_password) {}
    ~ExpandSettings() { crypto::SecureWipe(password.data(), password.size()); }
    ExpandSettings(const ExpandSettings&) = delete;
    ExpandSettings& operator=(const ExpandSettings&) = delete;
};

// Whether a worker can expand the entry alone: its size is within the stream's
// arithmetic, and it is not enciphered or the workers have the password.
bool CanExpandOnWorker(const HidFileEntry& entry, const ExpandSettings& settings);

// Expands a legacy entry on worker w, ahead of the calling thread, into `to` or file
// (nowhere when both are null) and checks it: true when it came out whole, with its
// recorded size and CRC. What a worker cannot do alone (ask for a password, get past a
// read that fails or a check that fails) gives false: the calling thread then does the
// entry as one worker would.
[[nodiscard]] bool ExpandOnWorker(Worker& w, const HidFileEntry& entry, const ExpandSettings& settings,
                                  const codec::PackedChannel* to, std::FILE* file);

}  // namespace hedgerow::ops

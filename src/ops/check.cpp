// check.cpp -- checking legacy entries without writing them (strong archives: see
// strong_read.cpp).
#include "ops/check.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/open_list.h"
#include "codec/decoder.h"
#include "codec/stream.h"
#include "crypto/cipher.h"
#include "ops/damage.h"
#include "ops/data_key.h"
#include "ops/extract.h"
#include "ops/strong_archive.h"
#include "ops/workers.h"
#include "platform/platform.h"

namespace hedgerow::ops {

namespace {

struct ListGuard {
    HidFileList list {};
    ~ListGuard() { archive::DoneHidFileList(list); }
};

struct DecoderGuard {
    codec::DecoderState& decoder;
    ~DecoderGuard() { codec::FreeDecoder(decoder); }
};

void NameEntry(Context& cx, const HidFileEntry& entry) {
    const auto& slot = cx.session.callbacks.file_name;
    if (slot.proc == nullptr) return;
    const std::string shown = std::string("\\") + entry.name;
    slot.proc(slot.user, shown.c_str(), "");
}

Checked CheckOne(Context& cx, std::FILE* archive_file, const HidFileEntry& entry) {
    // Sizes of 2 GiB or more are beyond the stream's arithmetic; our writer never makes them.
    if (entry.unpacked_size > static_cast<uint32_t>(INT32_MAX)) return Checked::kBad;
    if (!BeginDeciphering(cx, entry.cipher_id, entry.name)) {
        if (StatusIsOk(cx.session)) Fail(cx.session, Status::kBadPassword);
        return Checked::kStop;
    }
    return ExpandAndCheck(cx, archive_file, entry, nullptr);
}

// Checks one entry on the calling thread, in list order; whole_already: a worker found it
// whole. False when the walk ends.
bool CheckInOrder(Context& cx, std::FILE* archive_file, const HidFileEntry& entry, bool whole_already,
                  DamageLedger& ledger) {
    NameEntry(cx, entry);
    const Checked checked = !whole_already                       ? CheckOne(cx, archive_file, entry)
                            : ReportWhole(cx, entry.unpacked_size) ? Checked::kWhole
                                                                   : Checked::kStop;
    switch (checked) {
        case Checked::kStop: return false;
        case Checked::kWhole: return NoteWhole(cx, ledger, entry);
        case Checked::kBad: return NoteBad(cx, ledger, entry);
    }
    return false;
}

void CheckLegacyEntries(Context& cx, const HidFileList& list) {
    platform::File archive_file = platform::OpenFile(cx.archive.name, "rb");
    if (!archive_file) {
        Fail(cx.session, Status::kIoError);
        return;
    }
    std::vector<const HidFileEntry*> entries;
    for (const HidFileEntry* entry = list.first; entry; entry = entry->next) entries.push_back(entry);
    const int workers = std::min<int>(WorkerCount(cx.archive), static_cast<int>(std::max<size_t>(entries.size(), 1)));
    if (!codec::AllocDecoder(cx.decoder, cx.stream)) return;
    DecoderGuard decoder {cx.decoder};
    DamageLedger ledger = StartLedger(cx.archive);
    if (!kWorkersBuilt || workers <= 1) {
        for (const HidFileEntry* entry : entries) {
            if (!CheckInOrder(cx, archive_file.get(), *entry, false, ledger)) return;
        }
        CloseLedger(cx, ledger);
        return;
    }
    // Workers expand entries ahead, writing nothing; what they found whole the calling
    // thread only reports, and it does the others itself.
    std::atomic<bool> stop {false};
    std::vector<std::unique_ptr<Worker>> pool;
    for (int w = 0; w < workers; ++w) pool.push_back(std::make_unique<Worker>(stop));
    const ExpandSettings settings(cx.archive);
    std::vector<uint8_t> whole(entries.size(), 0);
    const auto run = [&](int worker, size_t job) {
        whole[job] = ExpandOnWorker(*pool[static_cast<size_t>(worker)], *entries[job], settings, nullptr, nullptr) ? 1 : 0;
    };
    const auto take = [&](size_t job) {
        // A password given since the workers started makes their work on enciphered entries void.
        const bool usable = whole[job] != 0 && settings.password == cx.archive.data_password;
        return CheckInOrder(cx, archive_file.get(), *entries[job], usable, ledger);
    };
    // (nothing waits in memory: only the count of jobs bounds how far the workers go)
    if (RunInOrder(entries.size(), workers, Window {SpillWindow(workers).jobs}, stop, run, take) ==
        RunOutcome::kOutOfMemory) {
        Fail(cx.session, Status::kNoMemory);
    }
    if (StatusIsOk(cx.session)) CloseLedger(cx, ledger);
}

}  // namespace

void TestFileMaskListHid(Context& cx, const FileMaskList& masks) {
    if (cx.archive.strong) {
        ReadStrongArchive(cx, masks, ReadMode::kCheck);
        return;
    }
    ClearStatus(cx.session);
    ListGuard entries;
    archive::BuildHidFileList(cx.session, cx.archive, entries.list, masks);
    // A damaged record ends the listing; the entries before it are still checked.
    const uint16_t listing = cx.session.status;
    if (listing != arOk && !(listing == arBadFormat && entries.list.first != nullptr)) return;
    cx.session.status = 0;
    CheckLegacyEntries(cx, entries.list);
    // A walk cut short outweighs damaged entries: entries behind the cut were not seen.
    if (listing != arOk && (StatusIsOk(cx.session) || cx.session.status == arDamagedEntries)) {
        cx.session.status = listing;
    }
}

}  // namespace hedgerow::ops

// workers.h -- the worker pool of one operation: threads that compress or expand the
// entries of a call, each with a stream and codec tables of its own, while the calling
// thread takes their results in the order one worker would have made them. The host is
// only ever called from the calling thread, in that order; a stop (a cancel, a failure)
// reaches every worker at its stream's next report.
#pragma once

#include <algorithm>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "archive/archive_state.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/stream.h"
#include "common/session.h"
#include "ops/context.h"
#include "platform/platform.h"

namespace hedgerow::ops {

// The self-extractor's compact build of the library stays small rather than parallel: its
// operations run on the calling thread alone.
#ifdef HEDGEROW_COMPACT
inline constexpr bool kWorkersBuilt = false;
#else
inline constexpr bool kWorkersBuilt = true;
#endif

// Workers of a call: the settings' count, or one per online processor core (at least one).
int WorkerCount(const archive::ArchiveState& a);

// How far the workers may run ahead of the calling thread: at most `jobs` jobs past the next
// one to take, and no new job while the finished jobs not yet taken hold `bytes` bytes or
// more (the next job to take always starts: it holds nothing back).
struct Window {
    size_t jobs = 1;
    uint64_t bytes = UINT64_MAX;
};

// The window of jobs whose output waits in memory (see Spill): thousands of small files can
// wait behind a large one; what they hold is bounded by bytes instead (16 MiB per worker).
inline Window SpillWindow(int workers) {
    const size_t w = static_cast<size_t>(workers > 0 ? workers : 1);
    return Window {std::min<size_t>(4096 * w, 65536), (uint64_t {16} << 20) * std::min<size_t>(w, 16)};
}

// What one worker owns: a stream reporting to its own status word (no progress procedure:
// the host hears nothing from a worker), the codec tables, and the archive opened for
// reading when it expands entries.
struct Worker {
    uint16_t status = 0;                       // the worker's own status word
    CallbackSlot<ProgressProc> no_progress {};
    codec::StreamState stream;
    codec::EncoderState encoder;
    codec::DecoderState decoder;
    platform::File archive_file;               // for expanding: this worker's own handle

    explicit Worker(const std::atomic<bool>& stop) {
        codec::AttachStream(stream, status, no_progress);
        stream.stop = &stop;
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
};

// Where one job's output waits until the calling thread takes it: in memory while it is
// small, in a nameless scratch file (removed by the system when it closes) once it grows
// past kSpillInMemory. Bytes come in through Channel(), or are written to the file
// straight away (OpenFile).
inline constexpr size_t kSpillInMemory = size_t {1} << 20;
struct Spill {
    std::vector<uint8_t> memory;   // the bytes while they are in memory
    platform::File file;           // the bytes once they are not; kept from job to job
    bool in_file = false;
    uint64_t file_bytes = 0;       // bytes written to the file through Write

    // Readies the spill for a job's bytes: nothing held, and room for `expected` of them
    // when they will stay in memory.
    void Begin(uint64_t expected = 0) {
        memory.clear();
        if (expected <= kSpillInMemory) memory.reserve(static_cast<size_t>(expected));
        in_file = false;
        file_bytes = 0;
    }
    // Appends bytes; false when no scratch file can be made or a write fails.
    [[nodiscard]] bool Write(const uint8_t* bytes, size_t n);
    uint64_t Bytes() const { return in_file ? file_bytes : memory.size(); }
    // A channel for the codec or the sealer: writes append, a restart drops what was held.
    codec::PackedChannel Channel();
    // Frees the memory and closes the file, once the calling thread has taken the bytes.
    void Release() {
        memory = {};
        file.reset();
        in_file = false;
        file_bytes = 0;
    }
    // Makes the scratch file, or rewinds the one there is, for output written to it directly;
    // false when none can be made.
    [[nodiscard]] bool OpenFile();
};

// Copies the first `bytes` bytes of a spill to output from the calling thread, reporting
// progress through the host's procedure per piece, as the share of `size` (the entry's
// unpacked size) they stand for. False with kIoError, kWriteError, kNoMemory or kCancelled.
inline constexpr size_t kSpillCopyPiece = 65536;
[[nodiscard]] bool CopySpillOut(Context& cx, Spill& spill, std::FILE* output, uint64_t bytes, uint64_t size);
// Reports an entry of `size` unpacked bytes done in one step (in pieces the procedure's
// count holds), through the host's procedure: a worker did the work. False with
// kCancelled when the host cancels.
[[nodiscard]] bool ReportWhole(Context& cx, uint64_t size);

// Runs jobs 0 .. count - 1: run(worker, job) on `workers` threads, each job once, in
// rising order of start, within the window (held(job), asked on the worker once the job has
// run, gives the bytes it holds; without it a job holds none); take(job) on the
// calling thread in job order once the job has run. take returning false stops the run:
// the stop flag is set (the workers' streams see it and give up their job), the threads
// are joined and the jobs not yet taken are dropped; so does a job that ran out of memory
// (std::bad_alloc in a worker). The calling thread is the last worker (number workers - 1):
// when the next job to take has not run yet, it runs the next job to start, if the window
// lets one start, and waits otherwise; so a take may wait for a job the calling thread
// runs. With one worker every job runs on the calling thread just before it is taken.
// Whatever happens, no worker runs once it returns.
enum class RunOutcome { kCompleted, kStopped, kOutOfMemory };
RunOutcome RunInOrder(size_t count, int workers, Window window, std::atomic<bool>& stop,
                      const std::function<void(int worker, size_t job)>& run,
                      const std::function<bool(size_t job)>& take,
                      const std::function<uint64_t(size_t job)>& held = nullptr);

}  // namespace hedgerow::ops

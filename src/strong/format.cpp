// format.cpp -- header, records and sealed data of strong archives (see format.h).
#include "strong/format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/byte_order.h"
#include "crypto/crc32.h"
#include "crypto/wipe.h"
#include "platform/platform.h"

namespace hedgerow::strong {

namespace {

constexpr char kSignature[10] = {'O', 'v', 'e', 'r', 'g', 'r', 'o', 'w', 'n', '!'};
constexpr uint32_t kMarkerMagic = 0x1541524E;
constexpr size_t kCrcOffset = 92;
constexpr size_t kHmacOffset = 96;
constexpr std::string_view kHeaderInfo = "hedgerow strong v1 header";
constexpr std::string_view kRecordsInfo = "hedgerow strong v1 records";

// Gives a byte view over the text itself, without the terminating zero, so the HKDF info strings
// and the password are used exactly as their characters.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The associated data of a record: archive identifier, position, frame head.
std::array<uint8_t, kIdSize + 8 + kFrameHeadSize> RecordAssociated(const Header& header, uint64_t index,
                                                                  const uint8_t head[kFrameHeadSize]) {
    // Layout: archive identifier at 0, the record index as 8 little-endian bytes at kIdSize, then
    // the frame head. Because all three are authenticated, a record moved to another index, taken
    // from another archive, or given a changed length or nonce fails to open.
    std::array<uint8_t, kIdSize + 8 + kFrameHeadSize> ad {};
    std::memcpy(ad.data(), header.archive_id.data(), kIdSize);
    Store64Le(ad.data() + kIdSize, index);
    std::memcpy(ad.data() + kIdSize + 8, head, kFrameHeadSize);
    return ad;
}

}  // namespace

// The nonce of data chunk number `chunk`: 11 bytes big-endian, then the last-chunk flag.
void DataChunkNonce(uint64_t chunk, bool last, uint8_t nonce[kNonceSize]) {
    // Leading bytes stay zero; the loop puts the low byte of chunk at nonce[10]. Chunk 0x0102
    // gives nonce[9] = 0x01 and nonce[10] = 0x02. With the flag, data cut back to a chunk boundary
    // fails: that chunk was sealed with flag 0 but is opened as the last one.
    std::memset(nonce, 0, kNonceSize);
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<uint8_t>(chunk >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

namespace {

// An empty stream still counts one chunk, because Finish always seals a final, possibly empty
// chunk. With chunk size c: n = 0 gives 1, n = c gives 1, n = c + 1 gives 2.
uint64_t ChunkCount(uint64_t n, uint32_t chunk_size) { return n == 0 ? 1 : (n + chunk_size - 1) / chunk_size; }

// Zero bytes succeed without touching the file. Otherwise success needs every byte, so a short
// read or write counts as failure.
bool ReadAll(std::FILE* f, void* buffer, size_t n) { return n == 0 || platform::ReadBytes(f, buffer, n) == n; }
bool WriteAll(std::FILE* f, const void* buffer, size_t n) { return n == 0 || platform::WriteBytes(f, buffer, n) == n; }

}  // namespace

// The chunk size is always kChunkSize here. The identifier and salt are fresh random bytes. On
// false, the Argon2 parameters and chunk size have already been stored.
bool NewHeader(const Argon2Parameters& argon2, Header* header) {
    header->argon2 = argon2;
    header->chunk_size = kChunkSize;
    return platform::RandomBytes(header->archive_id.data(), kIdSize) && platform::RandomBytes(header->salt.data(), kSaltSize);
}

// A null password derives the same key as an empty one.
bool DeriveMasterKey(const Header& header, const char* password, Key* master) {
    const std::string_view text = password ? password : "";
    return Argon2id(Bytes(text), header.salt, header.argon2, master->bytes);
}

// The header and record keys come from the one master key. They differ only by info string, with
// the archive identifier as HKDF salt.
bool DeriveKeys(const Header& header, const Key& master, KeySchedule* keys) {
    keys->master = master;
    return HkdfSha256(master.bytes, header.archive_id, Bytes(kHeaderInfo), keys->header.bytes) &&
           HkdfSha256(master.bytes, header.archive_id, Bytes(kRecordsInfo), keys->records.bytes);
}

namespace {

// Fields are little-endian at fixed offsets. Offset 70 is written as zero and DecodeHeader insists
// on it. Bytes 78 to 91 stay zero from the memset, and all of them fall under the CRC.
void EncodeHeaderFields(const Header& header, uint8_t out[kHeaderSize]) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kSignature, sizeof kSignature);
    Store32Le(out + 10, kMarkerMagic);
    Store32Le(out + 14, kFormatTag);
    Store32Le(out + 18, kVersion);
    Store32Le(out + 22, static_cast<uint32_t>(kHeaderSize));
    std::memcpy(out + 26, header.archive_id.data(), kIdSize);
    std::memcpy(out + 42, header.salt.data(), kSaltSize);
    Store32Le(out + 58, header.argon2.memory_kib);
    Store32Le(out + 62, header.argon2.passes);
    Store32Le(out + 66, header.argon2.lanes);
    Store32Le(out + 70, 0);
    Store32Le(out + 74, header.chunk_size);
    Store32Le(out + kCrcOffset, crypto::Crc32(out, kCrcOffset));
}

}  // namespace

// The HMAC covers bytes 0 to 95, CRC included, and is stored at 96. If the HMAC fails, out still
// holds the unauthenticated fields.
bool EncodeHeader(const Header& header, const KeySchedule& keys, uint8_t out[kHeaderSize]) {
    EncodeHeaderFields(header, out);
    std::array<uint8_t, kMacSize> mac {};
    if (!HmacSha256(keys.header.bytes, std::span<const uint8_t>(out, kHmacOffset), mac)) return false;
    std::memcpy(out + kHmacOffset, mac.data(), kMacSize);
    return true;
}

// Lanes and passes must be 1 up to their maximum, and memory at least 8 KiB per lane. Four lanes,
// for example, need memory_kib of 32 or more, and never above kMaxArgon2MemoryKib.
bool Argon2ParametersAccepted(const Argon2Parameters& a) {
    return a.lanes != 0 && a.lanes <= kMaxArgon2Lanes && a.passes != 0 && a.passes <= kMaxArgon2Passes &&
           a.memory_kib >= 8 * a.lanes && a.memory_kib <= kMaxArgon2MemoryKib;
}

// Each nonzero setting in the archive state replaces its own field. A zero keeps the value from
// otherwise.
Argon2Parameters NewArgon2Parameters(const archive::ArchiveState& a, const Argon2Parameters& otherwise) {
    Argon2Parameters p = otherwise;
    if (a.strong_argon2_memory_kib != 0) p.memory_kib = a.strong_argon2_memory_kib;
    if (a.strong_argon2_passes != 0) p.passes = a.strong_argon2_passes;
    if (a.strong_argon2_lanes != 0) p.lanes = a.strong_argon2_lanes;
    return p;
}

// Check order decides the answer: a foreign signature, marker or tag is kNotStrong. The CRC comes
// before the version, so a corrupted version reads as damaged, not unsupported. The HMAC is not
// checked here, because its key needs the salt and parameters decoded below; HeaderHmacHolds does
// that afterwards.
HeaderRead DecodeHeader(const uint8_t bytes[kHeaderSize], Header* header) {
    if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0 || Load32Le(bytes + 10) != kMarkerMagic ||
        Load32Le(bytes + 14) != kFormatTag) {
        return HeaderRead::kNotStrong;
    }
    if (Load32Le(bytes + kCrcOffset) != crypto::Crc32(bytes, kCrcOffset)) return HeaderRead::kDamaged;
    if (Load32Le(bytes + 18) != kVersion) return HeaderRead::kUnsupported;
    if (Load32Le(bytes + 22) != kHeaderSize) return HeaderRead::kDamaged;
    std::memcpy(header->archive_id.data(), bytes + 26, kIdSize);
    std::memcpy(header->salt.data(), bytes + 42, kSaltSize);
    // The three values go in stored order: memory, passes, lanes.
    header->argon2 = {Load32Le(bytes + 58), Load32Le(bytes + 62), Load32Le(bytes + 66)};
    header->chunk_size = Load32Le(bytes + 74);
    if (!Argon2ParametersAccepted(header->argon2)) return HeaderRead::kDamaged;
    // The chunk size must be 1 byte up to 16 MiB, and the reserved word must be zero.
    if (header->chunk_size == 0 || header->chunk_size > (16u << 20) || Load32Le(bytes + 70) != 0) return HeaderRead::kDamaged;
    return HeaderRead::kRead;
}

// A failed HMAC computation also counts as not holding. The comparison runs through SameBytes.
bool HeaderHmacHolds(const uint8_t bytes[kHeaderSize], const KeySchedule& keys) {
    std::array<uint8_t, kMacSize> mac {};
    if (!HmacSha256(keys.header.bytes, std::span<const uint8_t>(bytes, kHmacOffset), mac)) return false;
    return SameBytes(mac, std::span<const uint8_t>(bytes + kHmacOffset, kMacSize));
}

// The body is rounded up to a multiple of kBodyAlign with zero padding. For instance, 83 used
// bytes with an alignment of 16 become 96. The name length is cast to 16 bits; EncodeRecordFrame
// rejects names over kMaxNameBytes first.
std::vector<uint8_t> EncodeRecordBody(const Record& record) {
    const size_t used = kBodyFixedSize + record.name.size();
    std::vector<uint8_t> body((used + kBodyAlign - 1) / kBodyAlign * kBodyAlign, 0);
    body[0] = static_cast<uint8_t>(record.kind);
    body[1] = record.flags;
    Store16Le(body.data() + 2, static_cast<uint16_t>(record.name.size()));
    Store32Le(body.data() + 4, record.attributes);
    Store32Le(body.data() + 8, record.unix_mode);
    Store32Le(body.data() + 12, record.mtime_nanoseconds);
    Store64Le(body.data() + 16, static_cast<uint64_t>(record.mtime_seconds));
    Store64Le(body.data() + 24, record.unpacked_size);
    Store64Le(body.data() + 32, record.stream_size);
    Store64Le(body.data() + 40, record.data_length);
    std::memcpy(body.data() + 48, record.data_key.bytes.data(), kKeySize);
    std::memcpy(body.data() + kBodyFixedSize, record.name.data(), record.name.size());
    return body;
}

std::vector<uint8_t> RecordAssociatedData(const Header& header, uint64_t index, const uint8_t head[kFrameHeadSize]) {
    const auto ad = RecordAssociated(header, index, head);
    return std::vector<uint8_t>(ad.begin(), ad.end());
}

// Frame layout: magic, body length, nonce at 8, then the body sealed in place, then the tag. An
// empty result means failure, whether the name was too long or sealing failed. On a sealing
// failure the partly built frame is wiped first.
std::vector<uint8_t> EncodeRecordFrame(Aead& records, const Header& header, uint64_t index, const Record& record,
                                       const uint8_t nonce[kNonceSize]) {
    if (record.name.size() > kMaxNameBytes) return {};
    std::vector<uint8_t> body = EncodeRecordBody(record);
    std::vector<uint8_t> frame(kFrameHeadSize + body.size() + kTagSize, 0);
    Store32Le(frame.data(), kFrameMagic);
    Store32Le(frame.data() + 4, static_cast<uint32_t>(body.size()));
    std::memcpy(frame.data() + 8, nonce, kNonceSize);
    std::memcpy(frame.data() + kFrameHeadSize, body.data(), body.size());
    // Only the frame's copy of the plaintext remains, and sealing in place overwrites it.
    crypto::SecureWipe(body.data(), body.size());
    const auto ad = RecordAssociated(header, index, frame.data());
    std::span<uint8_t> sealed(frame.data() + kFrameHeadSize, frame.size() - kFrameHeadSize - kTagSize);
    if (!records.Seal(nonce, ad, sealed, sealed, frame.data() + kFrameHeadSize + sealed.size())) {
        crypto::SecureWipe(frame.data(), frame.size());
        return {};
    }
    return frame;
}

// Every write draws a fresh random nonce. Rewriting a record at the same index under the same
// records key therefore gets a new nonce.
bool WriteRecord(std::FILE* out, Aead& records, const Header& header, uint64_t index, const Record& record) {
    uint8_t nonce[kNonceSize];
    if (!platform::RandomBytes(nonce, sizeof nonce)) return false;
    const std::vector<uint8_t> frame = EncodeRecordFrame(records, header, index, record, nonce);
    return !frame.empty() && WriteAll(out, frame.data(), frame.size());
}

// Only a read of zero bytes with no stream error is a clean end. A partial head means the records
// were cut inside a frame.
RecordRead ReadRecord(std::FILE* in, Aead& records, const Header& header, uint64_t index, Record* record) {
    uint8_t head[kFrameHeadSize];
    const size_t got = platform::ReadBytes(in, head, sizeof head);
    if (got == 0) return std::ferror(in) ? RecordRead::kIoError : RecordRead::kEnd;
    if (got < sizeof head) return std::ferror(in) ? RecordRead::kIoError : RecordRead::kDamaged;
    const uint32_t body_length = Load32Le(head + 4);
    // The body length is bounded before anything is allocated. It must be aligned and no larger
    // than the fixed part plus the longest name plus one alignment step.
    if (Load32Le(head) != kFrameMagic || body_length < kBodyFixedSize || body_length % kBodyAlign != 0 ||
        body_length > kBodyFixedSize + kMaxNameBytes + kBodyAlign) {
        return RecordRead::kDamaged;
    }
    std::vector<uint8_t> sealed(body_length + kTagSize);
    if (!ReadAll(in, sealed.data(), sealed.size())) return std::ferror(in) ? RecordRead::kIoError : RecordRead::kDamaged;
    const auto ad = RecordAssociated(header, index, head);
    std::vector<uint8_t> body(body_length);
    // Wipes the opened plaintext, which holds the data key, on every return below.
    struct Wipe {
        std::vector<uint8_t>& bytes;
        ~Wipe() { crypto::SecureWipe(bytes.data(), bytes.size()); }
    } wipe {body};
    // A wrong key and altered bytes both surface here, and both are reported as kDamaged.
    if (!records.Open(head + 8, ad, std::span<const uint8_t>(sealed.data(), body_length), body, sealed.data() + body_length)) {
        return RecordRead::kDamaged;
    }
    const uint8_t kind = body[0];
    const uint16_t name_length = Load16Le(body.data() + 2);
    // Only file and end records are accepted, and the name must fit inside the body the frame
    // declares.
    if ((kind != static_cast<uint8_t>(EntryKind::kFile) && kind != static_cast<uint8_t>(EntryKind::kEnd)) ||
        kBodyFixedSize + name_length > body_length) {
        return RecordRead::kDamaged;
    }
    record->kind = static_cast<EntryKind>(kind);
    record->flags = body[1];
    record->attributes = Load32Le(body.data() + 4);
    record->unix_mode = Load32Le(body.data() + 8);
    record->mtime_nanoseconds = Load32Le(body.data() + 12);
    record->mtime_seconds = static_cast<int64_t>(Load64Le(body.data() + 16));
    record->unpacked_size = Load64Le(body.data() + 24);
    record->stream_size = Load64Le(body.data() + 32);
    record->data_length = Load64Le(body.data() + 40);
    std::memcpy(record->data_key.bytes.data(), body.data() + 48, kKeySize);
    record->name.assign(reinterpret_cast<const char*>(body.data()) + kBodyFixedSize, name_length);
    // What the record says must be possible: its data is the sealed form of its stream,
    // a stored stream is the file itself, and the end record carries nothing.
    if (record->kind == EntryKind::kEnd) {
        // The end record must carry no data, no size, no name and no flags.
        const bool empty = record->data_length == 0 && record->stream_size == 0 && record->unpacked_size == 0 &&
                           name_length == 0 && record->flags == 0;
        return empty ? RecordRead::kRead : RecordRead::kDamaged;
    }
    // data_length must be exactly the sealed size of the stream. With that, a reader can step over
    // an entry's data by data_length alone.
    if (record->data_length != SealedLength(record->stream_size, header.chunk_size)) return RecordRead::kDamaged;
    if (!record->Compressed() && record->stream_size != record->unpacked_size) return RecordRead::kDamaged;
    if (record->mtime_nanoseconds >= 1000000000u) return RecordRead::kDamaged;
    return RecordRead::kRead;
}

// Each chunk adds one tag. Zero bytes give a single tag, and c + 1 bytes with chunk size c give c
// + 1 + 2 tags.
uint64_t SealedLength(uint64_t n, uint32_t chunk_size) { return n + ChunkCount(n, chunk_size) * kTagSize; }

// For a file target, the current position is kept so Restart can seek back to it. The buffer
// leaves room for the tag right after a full chunk. Every Begin draws a new random data key, which
// the caller must save from key.
bool DataSealer::Begin(const SealTarget& target, uint32_t size) {
    out = target;
    chunk_size = size;
    if (out.channel != nullptr) {
        start = 0;
        if (!out.channel->restart(out.channel->context)) return false;
    } else {
        const int64_t here = platform::Tell(out.file);
        if (here < 0) return false;
        start = static_cast<uint64_t>(here);
    }
    buffer.assign(chunk_size + kTagSize, 0);
    chunk = 0;
    plain_bytes = 0;
    fill = 0;
    return platform::RandomBytes(key.bytes.data(), kKeySize) && aead.SetKey(key);
}

// Sends bytes to the channel when there is one, otherwise to the file.
bool DataSealer::Put(const uint8_t* bytes, size_t n) {
    if (out.channel != nullptr) return out.channel->write(out.channel->context, bytes, n);
    return WriteAll(out.file, bytes, n);
}

// A full chunk is sealed only when more bytes arrive. So the last chunk always waits in the buffer
// for Finish to seal with the last flag. Exactly chunk_size bytes yield one chunk, sealed by
// Finish.
bool DataSealer::Write(const uint8_t* bytes, size_t n) {
    while (n > 0) {
        if (fill == chunk_size) {
            // More follows: the full chunk is not the last one.
            uint8_t nonce[kNonceSize];
            DataChunkNonce(chunk, false, nonce);
            std::span<uint8_t> plain(buffer.data(), fill);
            if (!aead.Seal(nonce, {}, plain, plain, buffer.data() + fill) || !Put(buffer.data(), fill + kTagSize)) {
                return false;
            }
            ++chunk;
            fill = 0;
        }
        // Takes what fits in the current chunk. plain_bytes counts every byte accepted, and
        // callers use it as the stream size.
        const size_t take = std::min(n, chunk_size - fill);
        std::memcpy(buffer.data() + fill, bytes, take);
        fill += take;
        plain_bytes += take;
        bytes += take;
        n -= take;
    }
    return true;
}

// Chunk numbering starts again at 0, so a new key is drawn. Otherwise key and nonce pairs from the
// discarded output would repeat.
bool DataSealer::Restart() {
    const bool back = out.channel != nullptr ? out.channel->restart(out.channel->context) : platform::SeekTo(out.file, start);
    if (!back) return false;
    chunk = 0;
    plain_bytes = 0;
    fill = 0;
    return platform::RandomBytes(key.bytes.data(), kKeySize) && aead.SetKey(key);
}

// Seals whatever is buffered, even zero bytes, as the final chunk. An empty stream thus becomes
// one tag-only chunk, matching ChunkCount(0) = 1.
bool DataSealer::Finish() {
    uint8_t nonce[kNonceSize];
    DataChunkNonce(chunk, true, nonce);
    std::span<uint8_t> plain(buffer.data(), fill);
    if (!aead.Seal(nonce, {}, plain, plain, buffer.data() + fill) || !Put(buffer.data(), fill + kTagSize)) {
        return false;
    }
    ++chunk;
    fill = 0;
    return true;
}

// Wipes the buffer, which may still hold plaintext of the last chunk.
DataSealer::~DataSealer() { crypto::SecureWipe(buffer.data(), buffer.size()); }

// No I/O happens here. Reads start at the file's current position, which must be the start of the
// record's sealed data. The chunk count and key come from the record.
bool DataOpener::Begin(std::FILE* file, const Record& record, uint32_t size) {
    in = file;
    chunk_size = size;
    chunks = ChunkCount(record.stream_size, size);
    chunk = 0;
    left = record.stream_size;
    buffer.assign(chunk_size + kTagSize, 0);
    position = 0;
    fill = 0;
    damaged = false;
    read_failed = false;
    return aead.SetKey(record.data_key);
}

// Fills from one opened chunk at a time and releases plaintext only after its tag checks. It
// returns fewer than n bytes only at the end or after damage. From then on it returns 0, and
// read_failed tells a stream error apart from short or forged data.
size_t DataOpener::Read(uint8_t* destination, size_t n) {
    size_t given = 0;
    while (given < n) {
        if (position == fill) {
            if (chunk == chunks || damaged) break;
            // Every chunk but the last is full; the last holds the remainder of left.
            const auto size = static_cast<size_t>(std::min<uint64_t>(left, chunk_size));
            if (!ReadAll(in, buffer.data(), size + kTagSize)) {
                read_failed = std::ferror(in) != 0;
                damaged = true;  // cut short, or unreadable: either way the data is not whole
                break;
            }
            uint8_t nonce[kNonceSize];
            // The last flag is expected only on chunk number chunks - 1, so a stream cut or
            // reordered into a different chunk count fails.
            DataChunkNonce(chunk, chunk + 1 == chunks, nonce);
            std::span<uint8_t> sealed(buffer.data(), size);
            if (!aead.Open(nonce, {}, sealed, sealed, buffer.data() + size)) {
                damaged = true;
                break;
            }
            ++chunk;
            left -= size;
            position = 0;
            fill = size;
        }
        // Copies from the opened chunk until the request or the chunk runs out. The loop then
        // opens the next chunk.
        const size_t take = std::min(n - given, fill - position);
        std::memcpy(destination + given, buffer.data() + position, take);
        position += take;
        given += take;
    }
    return given;
}

DataOpener::~DataOpener() { crypto::SecureWipe(buffer.data(), buffer.size()); }

// Seals n bytes of in, read in chunk-size pieces from its current position. A short source read
// fails the whole seal. With n = 0 the loop is skipped, and Finish still writes one empty chunk.
bool SealFile(std::FILE* in, uint64_t n, const SealTarget& out, uint32_t chunk_size, DataSealer& sealer) {
    if (!sealer.Begin(out, chunk_size)) return false;
    std::vector<uint8_t> piece(chunk_size);
    for (uint64_t left = n; left > 0;) {
        const auto size = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        if (!ReadAll(in, piece.data(), size) || !sealer.Write(piece.data(), size)) return false;
        left -= size;
    }
    const bool finished = sealer.Finish();
    crypto::SecureWipe(piece.data(), piece.size());
    return finished;
}

}  // namespace hedgerow::strong

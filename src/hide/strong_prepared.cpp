// strong_prepared.cpp -- the strong form of the prepared file (see strong_prepared.h).
#include "hide/strong_prepared.h"

#include <cstring>
#include <span>
#include <string_view>

#include "archive/temp_names.h"
#include "common/byte_order.h"
#include "crypto/crc32.h"
#include "crypto/wipe.h"
#include "hide/hide_file.h"
#include "strong/entry_data.h"
#include "strong/format.h"

namespace hedgerow::hide {

namespace {

// Turns a file into a prepared hiding payload in a temp file and back again. Packing writes a
// zeroed head as a placeholder, seals the file data after it, then fills the head with the sizes,
// a fresh salt, Argon2 parameters and nonce, an AEAD-sealed info block carrying the data key, and
// a CRC, and writes the head over the placeholder. Unpacking checks the CRC and parameters,
// derives the same info key from the password, opens the info block, checks the recorded length
// against it and unseals the data into the output file.
constexpr size_t kHeadSize = kPreparedHeaderSize + kStrongPayloadHead;  // all before the data
constexpr size_t kSaltAt = kPreparedHeaderSize;
constexpr size_t kArgon2At = kSaltAt + strong::kSaltSize;
constexpr size_t kNonceAt = kPreparedHeaderSize + 28;
constexpr size_t kInfoAt = kPreparedHeaderSize + 40;
constexpr size_t kInfoSize = 64;
constexpr size_t kTagAt = kInfoAt + kInfoSize;
// The CRC covers every head byte before it, the sealed info block and its tag included, so it
// catches damage before any key derivation is spent.
constexpr size_t kCrcAt = kTagAt + strong::kTagSize;
constexpr std::string_view kInfoKeyLabel = "hedgerow strong v1 hidden";

// What the info block holds.
struct Info {
    uint64_t file_size = 0;
    uint64_t stream_size = 0;
    uint8_t flags = 0;
    strong::Key data_key;
};

// The key of the info block under password, with the salt and parameters of head.
[[nodiscard]] bool InfoKey(const uint8_t head[kHeadSize], const char* password, strong::Key* key) {
    // Salt and Argon2 parameters come from the head itself, so packing must store them before
    // calling this and unpacking derives from what it read; the master key is then narrowed with
    // HKDF-SHA256 under the salt and a fixed label.
    strong::Header kdf;
    std::memcpy(kdf.salt.data(), head + kSaltAt, strong::kSaltSize);
    kdf.argon2 = {Load32Le(head + kArgon2At), Load32Le(head + kArgon2At + 4), Load32Le(head + kArgon2At + 8)};
    strong::Key master;
    if (!strong::DeriveMasterKey(kdf, password, &master)) return false;
    const auto label = std::span(reinterpret_cast<const uint8_t*>(kInfoKeyLabel.data()), kInfoKeyLabel.size());
    return strong::HkdfSha256(master.bytes, kdf.salt, label, key->bytes);
}

// Binds everything before the info block (prepared header, salt, Argon2 parameters, nonce) to the
// tag: changing any of those bytes makes Open fail.
std::span<const uint8_t> InfoAssociated(const uint8_t head[kHeadSize]) { return {head, kInfoAt}; }

}  // namespace

// On success temp_name receives the claimed temp file's name (kTempNameCapacity bytes) and the
// caller owns that file; on any failure the status is set and false returned.
bool PackStrongForHiding(Context& cx, const char* file_name, const char* password, char* temp_name) {
    Session& s = cx.session;
    if (!strong::InitCryptoLibrary()) return Fail(s, Status::kUnsupported);
    archive::TempFile temp;
    if (const archive::TempClaim claim = archive::ClaimTempNameInTempDir(temp.name, &temp.file);
        claim != archive::TempClaim::kClaimed) {
        temp.name[0] = '\0';
        return Fail(s, archive::ClaimFailure(claim));
    }
    std::FILE* out = temp.file.get();
    StreamRelease release {cx};
    if (!codec::AllocOutputBuffer(cx.stream) || !codec::AllocEncoderTables(cx.encoder, cx.stream)) return false;
    platform::File source = platform::OpenFile(file_name, "rb");
    if (!source) return Fail(s, Status::kIoError);
    const int64_t size = platform::Length(source.get());
    if (size < 0) return Fail(s, Status::kIoError);

    // The zero head only reserves kHeadSize bytes so the sealed data lands at its final offset;
    // the real head can only be built once the sealed length is known.
    uint8_t head[kHeadSize] = {};
    if (platform::WriteBytes(out, head, kHeadSize) != kHeadSize) return Fail(s, Status::kWriteError);
    strong::DataSealer sealer;
    strong::Record data;
    data.unpacked_size = static_cast<uint64_t>(size);
    if (!strong::SealFileData(s.status, cx.encoder, cx.stream, source.get(), data.unpacked_size, {out}, sealer, &data)) {
        return false;
    }
    // Counts the strong payload head plus the sealed data, but not the prepared header; it is
    // stored in the 32-bit field at head offset 8.
    const uint64_t length = kStrongPayloadHead + sealer.SealedBytes();
    // Far more than any carrier can take at one bit per unit.
    if (length > UINT32_MAX) return Fail(s, Status::kCarrierTooSmall);

    Store16Le(head + 2, kPreparedTag);
    Store32Le(head + 8, static_cast<uint32_t>(length));
    std::memcpy(head + 12, kStrongPreparedMagic, sizeof kStrongPreparedMagic);
    const strong::Argon2Parameters argon2 = strong::NewArgon2Parameters(cx.archive);
    Store32Le(head + kArgon2At, argon2.memory_kib);
    Store32Le(head + kArgon2At + 4, argon2.passes);
    Store32Le(head + kArgon2At + 8, argon2.lanes);
    // A new salt per packing gives a new info key even for a reused password.
    if (!platform::RandomBytes(head + kSaltAt, strong::kSaltSize) ||
        !platform::RandomBytes(head + kNonceAt, strong::kNonceSize)) {
        return Fail(s, Status::kIoError);
    }
    uint8_t info[kInfoSize] = {};
    crypto::WipeOnExit wipe_info {info};
    // Info layout: unpacked size at 0, stream size at 8, flags at 16, data key at 32; bytes 17 to
    // 31 stay zero.
    Store64Le(info, data.unpacked_size);
    Store64Le(info + 8, data.stream_size);
    info[16] = data.flags;
    std::memcpy(info + 32, sealer.key.bytes.data(), strong::kKeySize);
    strong::Key key;
    strong::Aead aead;
    if (!InfoKey(head, password, &key) || !aead.SetKey(key) ||
        !aead.Seal(head + kNonceAt, InfoAssociated(head), info, std::span(head + kInfoAt, kInfoSize), head + kTagAt)) {
        // Every failure of key derivation or sealing is reported as kNoMemory.
        return Fail(s, Status::kNoMemory);
    }
    Store32Le(head + kCrcAt, crypto::Crc32(head, kCrcAt));

    // The file must end at prepared header plus payload length, which equals kHeadSize plus the
    // sealed bytes.
    const uint64_t end = kPreparedHeaderSize + length;
    if (!platform::SeekTo(out, 0) || platform::WriteBytes(out, head, kHeadSize) != kHeadSize) {
        return Fail(s, Status::kWriteError);
    }
    // A stored second attempt is shorter than the compressed first one: cut what remains.
    if (!platform::TruncateAt(out, end)) return Fail(s, Status::kIoError);
    if (!temp.Finish(false)) return Fail(s, Status::kWriteError);
    std::memcpy(temp_name, temp.name, archive::kTempNameCapacity);
    temp.name[0] = '\0';  // handed to the caller
    return true;
}

bool UnpackStrongHidden(Context& cx, const char* temp_name, const char* output_name, const char* password) {
    Session& s = cx.session;
    if (!strong::InitCryptoLibrary()) return Fail(s, Status::kUnsupported);
    platform::File packed = platform::OpenFile(temp_name, "rb");
    if (!packed) return Fail(s, Status::kIoError);
    uint8_t head[kHeadSize];
    // A file too short to hold a head is taken as carrying nothing hidden, not as an I/O failure.
    if (platform::ReadBytes(packed.get(), head, kHeadSize) != kHeadSize) return Fail(s, Status::kNothingHidden);
    if (Load32Le(head + kCrcAt) != crypto::Crc32(head, kCrcAt)) return Fail(s, Status::kCrcError);
    const strong::Argon2Parameters argon2 {Load32Le(head + kArgon2At), Load32Le(head + kArgon2At + 4),
                                           Load32Le(head + kArgon2At + 8)};
    // Parameters are vetted before Argon2 runs; out-of-range ones are treated as damage like a CRC
    // mismatch.
    if (!strong::Argon2ParametersAccepted(argon2)) return Fail(s, Status::kCrcError);

    // Hiding refuses an empty password, so it cannot be the right one.
    if (password == nullptr || password[0] == '\0') return Fail(s, Status::kBadPassword);
    uint8_t info[kInfoSize];
    crypto::WipeOnExit wipe_info {info};
    strong::Key key;
    strong::Aead aead;
    if (!InfoKey(head, password, &key) || !aead.SetKey(key)) return Fail(s, Status::kNoMemory);
    if (!aead.Open(head + kNonceAt, InfoAssociated(head), std::span<const uint8_t>(head + kInfoAt, kInfoSize), info,
                   head + kTagAt)) {
        // The CRC already passed, so a failed tag check is put down to the password rather than
        // damage.
        return Fail(s, Status::kBadPassword);
    }
    strong::Record data;
    data.unpacked_size = Load64Le(info);
    data.stream_size = Load64Le(info + 8);
    data.flags = info[16];
    std::memcpy(data.data_key.bytes.data(), info + 32, strong::kKeySize);
    // The info block is authentic: a length that disagrees with it is damage.
    const uint64_t length = Load32Le(head + 8);
    // Both sides count the same way: length must equal the payload head plus the sealed length of
    // stream_size in kChunkSize chunks.
    if (length != kStrongPayloadHead + strong::SealedLength(data.stream_size, strong::kChunkSize)) {
        return Fail(s, Status::kCrcError);
    }

    StreamRelease release {cx};
    if (data.Compressed() && !codec::AllocDecoder(cx.decoder, cx.stream)) return false;
    strong::DataOpener opener;
    if (!opener.Begin(packed.get(), data, strong::kChunkSize)) return Fail(s, Status::kNoMemory);
    HidFileEntry entry {};
    // length came from a 32-bit field, so the cast keeps it whole; the 64-bit unpacked size is
    // split into low and high words.
    entry.packed_size = static_cast<uint32_t>(length);
    entry.unpacked_size = static_cast<uint32_t>(data.unpacked_size);
    entry.unpacked_size_high = static_cast<uint32_t>(data.unpacked_size >> 32);
    entry.cipher_id = archive::kCipherIdStrong;
    archive::OutputRoot root;
    archive::OutputFile out;
    if (!CreateHiddenOutput(cx, output_name, entry, root, out)) return false;
    // Only kWhole commits the output; the other outcomes return false, kDamaged adding kCrcError,
    // and a value outside the three falls through to the final false.
    switch (strong::UnsealFileData(s.status, s.callbacks.progress, cx.decoder, cx.stream, opener, data, out.get())) {
        case strong::Unsealed::kWhole: return out.Commit(s);
        case strong::Unsealed::kDamaged: return Fail(s, Status::kCrcError);  // `out` takes the file away
        case strong::Unsealed::kStop: return false;
    }
    return false;
}

}  // namespace hedgerow::hide
